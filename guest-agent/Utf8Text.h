#pragma once
// UTF-8 text helpers for what the agent reads from files, commands and peers.
//
// Thread safety: pure functions; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace guest_agent {

// The Unicode scalars of `text`, or nothing when it is not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF are invalid).
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text);

// True when `text` is valid UTF-8.
bool isValidUtf8(std::string_view text);

// True for the Unicode white space and line-break characters (the White_Space property).
bool isWhitespaceOrNewline(char32_t scalar);

// `text` without white space and line breaks at both ends. `text` must be valid UTF-8.
std::string trimWhitespaceAndNewlines(std::string_view text);

// `text` with every control character (C0, DEL, C1, the line and paragraph separators) and
// every byte that is not part of valid UTF-8 written as a \xNN or \u{NNNN} escape, and
// backslashes doubled, so that peer text cannot forge or break log lines.
std::string escapeControlCharacters(std::string_view text);

}  // namespace guest_agent
