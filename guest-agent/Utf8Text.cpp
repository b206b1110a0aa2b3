#include "guest-agent/Utf8Text.h"

#include <cstdio>

namespace guest_agent {
namespace {

// Decodes the scalar at `text[index]`, advancing `index`; nothing for an invalid sequence.
std::optional<char32_t> nextScalar(std::string_view text, std::size_t& index) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  std::size_t length = 0;
  char32_t scalar = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, scalar = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, scalar = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, scalar = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (index + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char continuation = byte(index + i);
    if ((continuation & 0xC0) != 0x80) return std::nullopt;
    scalar = (scalar << 6) | (continuation & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return std::nullopt;
  }
  index += length;
  return scalar;
}

void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

}  // namespace

std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
  std::vector<char32_t> scalars;
  scalars.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const std::optional<char32_t> scalar = nextScalar(text, index);
    if (!scalar) return std::nullopt;
    scalars.push_back(*scalar);
  }
  return scalars;
}

bool isValidUtf8(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    if (!nextScalar(text, index)) return false;
  }
  return true;
}

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const std::optional<std::vector<char32_t>> scalars = decodeUtf8(text);
  if (!scalars) return std::string(text);
  std::size_t first = 0;
  std::size_t last = scalars->size();
  while (first < last && isWhitespaceOrNewline((*scalars)[first])) ++first;
  while (last > first && isWhitespaceOrNewline((*scalars)[last - 1])) --last;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = first; i < last; ++i) appendUtf8(out, (*scalars)[i]);
  return out;
}

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t index = 0;
  char escape[16];
  while (index < text.size()) {
    const std::size_t start = index;
    const std::optional<char32_t> scalar = nextScalar(text, index);
    if (!scalar) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[start]));
      out += escape;
      index = start + 1;
    } else if (*scalar < 0x20 || (*scalar >= 0x7F && *scalar < 0xA0) || *scalar == 0x2028 ||
               *scalar == 0x2029) {
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(*scalar));
      out += escape;
    } else if (*scalar == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(start, index - start));
    }
  }
  return out;
}

}  // namespace guest_agent
