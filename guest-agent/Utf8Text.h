#pragma once
// Text helpers for what the agent reads from files, commands and peers, on top of the shared
// UTF-8 decoder (common/text/Utf8.h).
//
// Thread safety: pure functions; safe on any thread.

#include <string>
#include <string_view>

namespace guest_agent {

// `text` without white space and line breaks at both ends. `text` must be valid UTF-8.
std::string trimWhitespaceAndNewlines(std::string_view text);

// `text` with every control character (C0, DEL, C1, the line and paragraph separators) and
// every byte that is not part of valid UTF-8 written as a \xNN or \u{NNNN} escape, and
// backslashes doubled, so that peer text cannot forge or break log lines.
std::string escapeControlCharacters(std::string_view text);

}  // namespace guest_agent
