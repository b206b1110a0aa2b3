#pragma once

// The stack's IP address parser: an IPv4 or IPv6 literal in binary form, so that two texts of
// one address compare equal and an IPv4 address never equals an IPv6 one with the same bytes.

#include <array>
#include <cstdint>
#include <string_view>

namespace matter::network {

// One address literal. A value type; safe to copy between threads.
struct IPAddress {
  enum class Family : uint8_t { kIPv4, kIPv6 };
  Family family = Family::kIPv4;
  std::array<uint8_t, 16> bytes{};  // an IPv4 address fills the first 4

  bool operator==(const IPAddress&) const = default;

  // Parses `text` as an IPv4 literal, else as an IPv6 literal (no "%" interface part). Returns
  // false, leaving `out` unchanged, for text that is neither.
  static bool fromString(std::string_view text, IPAddress& out);
};

}  // namespace matter::network
