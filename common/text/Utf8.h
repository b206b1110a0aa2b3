#pragma once
// UTF-8 decoding and encoding. A sequence is well-formed as the Unicode Standard defines it:
// overlong forms, surrogates and values past U+10FFFF are ill-formed. The lossy decoder puts
// U+FFFD in place of each maximal ill-formed subpart (the Standard's recommended practice), so
// its output is always well-formed. Pure functions; safe for concurrent use.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the scalar that starts at `position` in `bytes` and moves `position` past it. An
// ill-formed sequence gives nullopt and moves `position` past its maximal ill-formed subpart (at
// least one byte). Requires position < bytes.size().
std::optional<char32_t> decodeNextScalar(std::string_view bytes, std::size_t& position);

// Appends the UTF-8 form of `scalar` (a Unicode scalar value) to `out`.
void appendUtf8(std::string& out, char32_t scalar);

// `bytes` as well-formed UTF-8 text, with U+FFFD in place of each ill-formed subpart.
std::string decodeUtf8Lossy(std::string_view bytes);

// The Unicode scalars of `text`, or nullopt when it is not well-formed UTF-8.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace norvo::text
