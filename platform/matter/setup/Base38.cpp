/*
 * Turns bytes into base-38 text and back, walking the input in chunks. A chunk is one
 * little-endian number whose base-38 digits go out lowest first, so the decoder rebuilds it from
 * the chunk's last character backwards. Byte 255, for example, is 6 * 38 + 27 and becomes "R6".
 */
#include "platform/matter/setup/Base38.h"

namespace matter::setup {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr size_t kRadix = 38;

// Characters per chunk of 1, 2 and 3 bytes.
constexpr size_t charsFor(size_t bytes) { return bytes == 3 ? 5 : bytes == 2 ? 4 : 2; }

}  // namespace

std::string base38Encode(std::span<const uint8_t> bytes) {
  std::string out;
  for (size_t offset = 0; offset < bytes.size(); offset += 3) {
    const size_t chunk = std::min<size_t>(3, bytes.size() - offset);
    uint32_t value = 0;
    for (size_t i = 0; i < chunk; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
    for (size_t i = 0; i < charsFor(chunk); ++i) {
      out.push_back(kAlphabet[value % kRadix]);
      value /= kRadix;
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> base38Decode(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t offset = 0; offset < text.size();) {
    const size_t left = text.size() - offset;
    const size_t chars = left >= 5 ? 5 : left;
    if (chars != 5 && chars != 4 && chars != 2) return std::nullopt;
    const size_t bytes = chars == 5 ? 3 : chars == 4 ? 2 : 1;
    uint64_t value = 0;
    for (size_t i = chars; i-- > 0;) {
      const size_t digit = kAlphabet.find(text[offset + i]);
      if (digit == std::string_view::npos) return std::nullopt;
      value = value * kRadix + digit;
    }
    // Two characters can reach 1443, four 2085135 and five 79235167, more than 1, 2 or 3 bytes
    // hold, so an excess is refused rather than cut off.
    if (value >> (8 * bytes) != 0) return std::nullopt;
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    offset += chars;
  }
  return out;
}

}  // namespace matter::setup
