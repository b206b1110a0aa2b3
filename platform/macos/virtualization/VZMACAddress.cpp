/*
 * Makes, parses and prints MAC addresses; what string() prints, fromString reads back to an equal
 * value.
 */
#include "platform/macos/virtualization/VZMACAddress.h"

#include <cstdio>
#include <random>

namespace platform::macos {

VZMACAddress VZMACAddress::randomLocallyAdministeredAddress() {
  std::random_device entropy;
  Octets octets{};
  for (std::uint8_t& octet : octets) octet = static_cast<std::uint8_t>(entropy());
  // Clears the two low bits, then sets the local one: 0xFF becomes 0xFE and 0x01 becomes 0x02.
  octets[0] = static_cast<std::uint8_t>((octets[0] & 0xFC) | 0x02);
  return VZMACAddress(octets);
}

std::optional<VZMACAddress> VZMACAddress::fromString(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Octets octets{};
  for (size_t i = 0; i < octets.size(); ++i) {
    const int high = hex(text[i * 3]);
    const int low = hex(text[i * 3 + 1]);
    // Each octet takes three characters, the last only two; testing i < 5 first avoids reading
    // index 17, past the end.
    if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':')) return std::nullopt;
    octets[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return VZMACAddress(octets);
}

std::string VZMACAddress::string() const {
  // Seventeen characters and the closing NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", octets_[0], octets_[1],
                octets_[2], octets_[3], octets_[4], octets_[5]);
  return text;
}

}  // namespace platform::macos
