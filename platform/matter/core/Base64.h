#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace matter {

// Standard Base64 (RFC 4648 alphabet, with '=' padding). Pure functions, safe on any thread.
std::string base64Encode(std::span<const uint8_t> bytes);
// The decoded bytes, or nothing when `text` is not padded Base64 (length not a multiple of 4, a
// character outside the alphabet, or misplaced padding).
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);
// As above, but nothing, before any decoding, when `text` could hold more than `maxLength` bytes
// (it is longer than four characters per three bytes of `maxLength`).
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text, size_t maxLength);

}  // namespace matter
