#pragma once
// A virtual machine's Ethernet (MAC) address: six octets in the order of their text form
// ("02:11:22:33:44:55" is 02 11 22 33 44 55). New addresses are random, locally administered
// (bit 1 of the first octet set) and unicast (bit 0 clear), so they never collide with a maker's
// assigned address. A plain value; safe for concurrent use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::vm {

class VZMACAddress {
 public:
  using Octets = std::array<std::uint8_t, 6>;

  // The address with these six octets, in order.
  explicit VZMACAddress(const Octets& ethernetAddress) : octets_(ethernetAddress) {}

  // Six two-digit hexadecimal octets separated by ':' (either case); nullopt for anything else.
  static std::optional<VZMACAddress> fromString(std::string_view text);

  // A new random locally administered unicast address from the kernel's random source.
  static VZMACAddress randomLocallyAdministeredAddress();

  const Octets& ethernetAddress() const { return octets_; }

  // Lower-case text form, "02:11:22:33:44:55".
  std::string string() const;

  bool isLocallyAdministered() const { return (octets_[0] & 0x02) != 0; }
  bool isUnicast() const { return (octets_[0] & 0x01) == 0; }

  friend bool operator==(const VZMACAddress&, const VZMACAddress&) = default;

 private:
  Octets octets_;
};

}  // namespace norvo::vm
