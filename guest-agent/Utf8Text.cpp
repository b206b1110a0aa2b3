/*
 * Trims and escapes text by decoded code point rather than by byte, so a multi-byte character is
 * judged as a whole. Trimming needs the entire text to decode, while escaping goes on past bad
 * bytes one at a time.
 */
#include "guest-agent/Utf8Text.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "common/text/Utf8.h"
#include "common/text/WhiteSpace.h"

namespace guest_agent {

using norvo::text::appendUtf8;
using norvo::text::decodeNextScalar;
using norvo::text::decodeUtf8;
using norvo::text::isWhitespaceOrNewline;

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const std::optional<std::vector<char32_t>> scalars = decodeUtf8(text);
  // Text that does not decode comes back unchanged, white space included.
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
    const std::optional<char32_t> scalar = decodeNextScalar(text, index);
    if (!scalar) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[start]));
      out += escape;
      // Skips just the one bad byte, so valid text right after it is still decoded.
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
