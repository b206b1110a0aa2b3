#pragma once
// The two character sets the console sanitiser uses, after the platform's definitions (Unicode
// 15 general categories). Pure functions; safe for concurrent use.

namespace norvo::vm {

// Control characters: general categories Cc (C0, DEL, C1) and Cf (format characters such as
// the zero-width space U+200B, the joiners, bidirectional marks and the byte order mark).
bool isControlCharacter(char32_t scalar);

// White space and newlines: general categories Zs, Zl and Zp, TAB, U+000A to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);

}  // namespace norvo::vm
