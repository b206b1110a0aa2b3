#pragma once

// Base-38 as QR onboarding payloads use it: every 3 bytes (little-endian) become 5 characters,
// a last 2 bytes 4 and a last byte 2, least significant character first, from the alphabet
// "0-9A-Z-.". Pure; safe on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace matter::setup {

std::string base38Encode(std::span<const uint8_t> bytes);
// The bytes of `text`, or nothing for a character outside the alphabet, a length that leaves 1
// or 3 characters over, or a chunk whose value does not fit its bytes.
std::optional<std::vector<uint8_t>> base38Decode(std::string_view text);

}  // namespace matter::setup
