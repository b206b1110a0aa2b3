#pragma once
// A MAC address value: six octets, in the order of the text form. Plain value type.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::macos {

class VZMACAddress {
 public:
  using Octets = std::array<std::uint8_t, 6>;

  explicit VZMACAddress(const Octets& octets) : octets_(octets) {}

  // A random unicast address with the locally administered bit set (first octet xxxxxx10).
  static VZMACAddress randomLocallyAdministeredAddress();
  // Parses "xx:xx:xx:xx:xx:xx" (hex digits, either case); nothing for any other text.
  static std::optional<VZMACAddress> fromString(std::string_view text);

  const Octets& ethernetAddress() const { return octets_; }
  // The text form in lower case, e.g. "02:11:22:33:44:55".
  std::string string() const;
  bool isLocallyAdministered() const { return (octets_[0] & 0x02) != 0; }
  bool isUnicast() const { return (octets_[0] & 0x01) == 0; }

  friend bool operator==(const VZMACAddress&, const VZMACAddress&) = default;

 private:
  Octets octets_;
};

}  // namespace platform::macos
