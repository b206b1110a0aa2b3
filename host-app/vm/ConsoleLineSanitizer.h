#pragma once
// Cleans one line of guest console text for the log, in this order:
//   1. removes operating-system commands (window titles and the like): ESC ']', the shortest run
//      of characters that are neither BEL nor ESC, then BEL or ESC '\';
//   2. removes control sequences (colours, cursor movement): ESC '[', any of "0-9;?", any
//      characters from ' ' to '/', then one final character from '@' to '~';
//   3. removes every control character (categories Cc and Cf) except TAB;
//   4. trims white space and newlines from both ends.
// A complete sequence disappears whole; an incomplete one (cut off by a line end) loses only its
// ESC in step 3 and leaves the rest as text. Each step is one linear pass over the text with no
// backtracking and no recursion, so lines of any length and content are safe.
// Pure function; safe for concurrent use.

#include <string>
#include <string_view>

namespace norvo::vm {

// The cleaned form of `text`, always well-formed UTF-8 (ill-formed input bytes become U+FFFD).
std::string sanitizeConsoleLine(std::string_view text);

}  // namespace norvo::vm
