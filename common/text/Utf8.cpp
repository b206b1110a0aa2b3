/*
 * Decodes and encodes UTF-8 one scalar at a time. The lossy decoder, the strict decoder and the
 * validator all loop over decodeNextScalar, which moves a shared position forward on success and
 * on failure alike, so the loops end. They differ in what they do with a nullopt: replace it, give
 * up, or report false.
 */
#include "common/text/Utf8.h"

namespace norvo::text {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Needs position < bytes.size(), since the lead byte is read unchecked.
std::optional<char32_t> decodeNextScalar(std::string_view bytes, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(bytes[position]);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  // The well-formed byte sequences: the length, the lead's payload bits and the range allowed
  // for the second byte, which excludes overlong forms, surrogates and values past U+10FFFF.
  std::size_t length = 0;
  char32_t scalar = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    // F4 90 80 80 would give 0x110000, so the second byte stops at 8F.
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    ++position;
    return std::nullopt;
  }
  std::size_t next = position + 1;
  for (std::size_t i = 1; i < length; ++i, ++next) {
    if (next >= bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[next]);
    const bool allowed = i == 1 ? byte >= secondLow && byte <= secondHigh : isContinuation(byte);
    if (!allowed) break;
    scalar = scalar << 6 | (byte & 0x3F);
  }
  const bool complete = next - position == length;
  // The byte that broke the sequence is not consumed, as it may start the next one: E2 82 41 fails
  // with position moved by 2, and the next call returns 41.
  position = next;
  if (!complete) return std::nullopt;
  return scalar;
}

// U+20AC takes the three-byte branch: E0|2, 80|02, 80|2C gives E2 82 AC.
void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | scalar >> 6);
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | scalar >> 12);
    out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | scalar >> 18);
    out += static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

// Each failed decode yields one replacement, however many bytes it skipped: E2 82 41 becomes one
// replacement and "A".
std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t position = 0; position < bytes.size();) {
    appendUtf8(out, decodeNextScalar(bytes, position).value_or(kReplacementCharacter));
  }
  return out;
}

std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
  std::vector<char32_t> scalars;
  // A scalar takes at least one byte, so this never reallocates.
  scalars.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const std::optional<char32_t> scalar = decodeNextScalar(text, position);
    if (!scalar) return std::nullopt;
    scalars.push_back(*scalar);
  }
  return scalars;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    // Runs of ASCII, most text read here, are passed over without a call per byte.
    if (static_cast<unsigned char>(text[position]) < 0x80) {
      ++position;
      continue;
    }
    if (!decodeNextScalar(text, position)) return false;
  }
  return true;
}

}  // namespace norvo::text
