#pragma once
// The control characters the console sanitiser removes, after the platform's definition (Unicode
// 15 general categories). Pure function; safe for concurrent use.

namespace norvo::vm {

// Control characters: general categories Cc (C0, DEL, C1) and Cf (format characters such as
// the zero-width space U+200B, the joiners, bidirectional marks and the byte order mark).
bool isControlCharacter(char32_t scalar);

}  // namespace norvo::vm
