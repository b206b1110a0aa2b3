#include "host-app/vm/ConsoleLineSanitizer.h"

#include "host-app/vm/UnicodeCharacterSets.h"
#include "common/text/Utf8.h"
#include "common/text/WhiteSpace.h"

namespace norvo::vm {

namespace {

constexpr char kEscape = '\x1B';
constexpr char kBell = '\x07';

bool isParameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }
bool isIntermediate(char c) { return c >= ' ' && c <= '/'; }
bool isFinal(char c) { return c >= '@' && c <= '~'; }

// The end of an operating-system command that starts with ESC ']' at `start`, or npos.
size_t operatingSystemCommandEnd(std::string_view text, size_t start) {
  if (start + 1 >= text.size() || text[start + 1] != ']') return std::string_view::npos;
  const size_t stop = text.find_first_of("\x07\x1B", start + 2);
  if (stop == std::string_view::npos) return stop;
  if (text[stop] == kBell) return stop + 1;
  if (stop + 1 < text.size() && text[stop + 1] == '\\') return stop + 2;
  return std::string_view::npos;
}

// The end of a control sequence that starts with ESC '[' at `start`, or npos. The three
// character classes do not overlap, so the first character outside them decides the match.
size_t controlSequenceEnd(std::string_view text, size_t start) {
  if (start + 1 >= text.size() || text[start + 1] != '[') return std::string_view::npos;
  size_t at = start + 2;
  while (at < text.size() && isParameter(text[at])) ++at;
  while (at < text.size() && isIntermediate(text[at])) ++at;
  if (at < text.size() && isFinal(text[at])) return at + 1;
  return std::string_view::npos;
}

// Copies `text` without the matches that `matchEnd` finds at each ESC, left to right. A failed
// match resumes after its ESC; the characters a failed match looked at contain no ESC, so each
// is examined a bounded number of times.
template <typename MatchEnd>
std::string removeEscapeMatches(std::string_view text, MatchEnd matchEnd) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t escape = text.find(kEscape, at);
    if (escape == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, escape - at));
    const size_t end = matchEnd(text, escape);
    if (end == std::string_view::npos) {
      out += kEscape;
      at = escape + 1;
    } else {
      at = end;
    }
  }
  return out;
}

// Steps 3 and 4 in one pass: keeps the scalars that are not control characters (TAB excepted)
// and cuts the white space before the first and after the last other scalar.
std::string removeControlCharactersAndTrim(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t contentStart = std::string::npos;
  size_t contentEnd = 0;
  for (size_t position = 0; position < text.size();) {
    const auto byte = static_cast<unsigned char>(text[position]);
    const size_t before = out.size();
    bool isContent;
    if (byte < 0x80) {  // the common case, decided without decoding or table lookups
      ++position;
      if (byte != '\t' && (byte < 0x20 || byte == 0x7F)) continue;
      out += static_cast<char>(byte);
      isContent = byte != ' ' && byte != '\t';
    } else {
      const char32_t scalar = text::decodeNextScalar(text, position).value_or(text::kReplacementCharacter);
      if (isControlCharacter(scalar)) continue;
      text::appendUtf8(out, scalar);
      isContent = !text::isWhitespaceOrNewline(scalar);
    }
    if (isContent) {
      if (contentStart == std::string::npos) contentStart = before;
      contentEnd = out.size();
    }
  }
  if (contentStart == std::string::npos) return {};
  return out.substr(contentStart, contentEnd - contentStart);
}

}  // namespace

std::string sanitizeConsoleLine(std::string_view text) {
  const std::string withoutCommands = removeEscapeMatches(text, operatingSystemCommandEnd);
  const std::string withoutSequences = removeEscapeMatches(withoutCommands, controlSequenceEnd);
  return removeControlCharactersAndTrim(withoutSequences);
}

}  // namespace norvo::vm
