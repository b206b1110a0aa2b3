#pragma once
// Lossy UTF-8 decoding: every ill-formed or incomplete sequence becomes U+FFFD, one replacement
// per maximal ill-formed subpart (the Unicode Standard's recommended practice), so the output is
// always well-formed UTF-8. Pure functions; safe for concurrent use.

#include <cstddef>
#include <string>
#include <string_view>

namespace norvo::vm {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the scalar that starts at `position` in `bytes` and moves `position` past it; an
// ill-formed subpart gives kReplacementCharacter and moves past that subpart (at least one byte).
// Requires position < bytes.size().
char32_t decodeNextScalar(std::string_view bytes, size_t& position);

// Appends the UTF-8 form of `scalar` (a Unicode scalar value) to `out`.
void appendUtf8(std::string& out, char32_t scalar);

// `bytes` as well-formed UTF-8 text, with U+FFFD in place of each ill-formed subpart.
std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace norvo::vm
