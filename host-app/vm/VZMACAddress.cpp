/*
 * Converts a MAC address between its colon-separated text and six octets, and makes random ones.
 * Parsing is strict about length and separators, and printing gives lowercase two-digit groups
 * that parse back to the same octets.
 */
#include "vm/VZMACAddress.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "foundation/PropertyValue.h"

namespace norvo::vm {

std::optional<VZMACAddress> VZMACAddress::fromString(std::string_view text) {
  Octets octets{};
  // Six groups of two digits and five colons make 6 * 3 - 1 = 17 characters.
  if (text.size() != octets.size() * 3 - 1) return std::nullopt;
  std::string digits;
  for (size_t at = 0; at < text.size(); ++at) {
    if (at % 3 == 2) {
      if (text[at] != ':') return std::nullopt;
    } else {
      digits += text[at];
    }
  }
  const auto bytes = platform::macos::dataFromHex(digits);
  if (!bytes) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), octets.begin());
  return VZMACAddress(octets);
}

VZMACAddress VZMACAddress::randomLocallyAdministeredAddress() {
  Octets octets{};
  size_t filled = 0;
  while (filled < octets.size()) {
    // getrandom may be interrupted by a signal, so EINTR retries and a partial count continues
    // after the octets already filled.
    const ssize_t n = ::getrandom(octets.data() + filled, octets.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the kernel's random source failed");
    }
    filled += static_cast<size_t>(n);
  }
  // Sets the locally administered bit and clears the multicast bit: 0x35 becomes 0x36.
  octets[0] = static_cast<std::uint8_t>((octets[0] | 0x02) & ~0x01);
  return VZMACAddress(octets);
}

std::string VZMACAddress::string() const {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", octets_[0], octets_[1], octets_[2],
                octets_[3], octets_[4], octets_[5]);
  return text;
}

}  // namespace norvo::vm
