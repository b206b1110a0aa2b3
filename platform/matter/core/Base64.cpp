/*
 * Converts between bytes and padded Base64 text by way of 24-bit groups, each holding three bytes
 * or four 6-bit values. The length-limited decoder bounds the text first and then relies on the
 * plain decoder for validation.
 */
#include "platform/matter/core/Base64.h"

namespace matter {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for characters outside the alphabet, including '=', which is how misplaced padding
// gets rejected.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (left > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (left > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Counts 2 only when both final characters are '='. In "ab=c" it is 0, so the '=' reaches
    // sextet() and fails.
    const int padding = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    if (padding > 0 && !last) return std::nullopt;
    uint32_t group = 0;
    for (int k = 0; k < 4 - padding; ++k) {
      const int value = sextet(text[i + k]);
      if (value < 0) return std::nullopt;
      group |= static_cast<uint32_t>(value) << (18 - 6 * k);
    }
    // "TWE=" has values 19, 22 and 4, making the group 0x4D6100; with one padding character, only
    // 0x4D and 0x61 are kept.
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text, size_t maxLength) {
  // A coarse bound in whole groups: maxLength 4 lets 8 characters through, which may decode to 6
  // bytes, so the exact size is checked again after decoding.
  if (text.size() / 4 > (maxLength + 2) / 3) return std::nullopt;
  auto decoded = base64Decode(text);
  if (decoded && decoded->size() > maxLength) return std::nullopt;
  return decoded;
}

}  // namespace matter
