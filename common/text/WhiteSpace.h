#pragma once
// The Unicode white-space set. Pure function; safe for concurrent use.

namespace norvo::text {

// White space and newlines: general categories Zs, Zl and Zp, TAB, U+000A to U+000D and U+0085
// (the White_Space property).
bool isWhitespaceOrNewline(char32_t scalar);

}  // namespace norvo::text
