/*
 * Checks sanitizeConsoleLine in three ways: a table of short lines with exact results, very long
 * input full of unfinished sequences, and random lines compared with a separate Python
 * implementation. The first two need nothing but the function; the last needs /usr/bin/python3 and
 * the script that SANITIZER_ORACLE names. That test makes its whole list of lines first, sends
 * them to one Python process as rows of hex, then reads one row back per line, so lines and
 * answers are matched by order alone.
 */
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "host-app/vm/tests/RunProcess.h"
#include "platform/macos/foundation/PropertyValue.h"
#include "host-app/vm/ConsoleLineSanitizer.h"
#include "common/text/Utf8.h"

namespace norvo::vm {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ConsoleLineSanitizer, RemovesSequencesAndControlCharactersAndTrims) {
  // The case with two ESCs fixes the order of removal: ESC ESC ]0;t BEL [31mX first loses the
  // title, which leaves ESC [31mX, and only then is that a colour code to remove, giving X.
  // Literals split as "\x1B" "b" keep the hex escape from taking the b as one more digit.
  struct Case {
    const char* why;
    std::string line;
    std::string expected;
  } cases[] = {
      {"colour codes around text", "\x1B[1;32mOK\x1B[0m", "OK"},
      {"a window title ended by BEL goes whole", "\x1B]0;title\x07Hello", "Hello"},
      {"a window title ended by ESC backslash", "\x1B]2;user@guest: ~\x1B\\prompt", "prompt"},
      {"private mode and intermediate characters", "\x1B[?25l\x1B[2 qx", "x"},
      {"a control sequence cut off loses only its ESC", "\x1B[31", "[31"},
      {"a title cut off loses only its ESC", "\x1B]0;ti", "]0;ti"},
      {"an ESC inside a title that is not ESC backslash ends the match", "\x1B]0;a\x1B" "b\x07X", "]0;abX"},
      {"removing a title can complete a control sequence", "\x1B\x1B]0;t\x07[31mX", "X"},
      {"a parameter after an intermediate is no sequence", "\x1B[1 2mX", "[1 2mX"},
      {"zero-width and format characters go", "a\u200Bb\u200Dc\uFEFFd\u2060e\u00ADf", "abcdef"},
      {"C0, DEL and C1 controls go", "a\x01\x7F\xC2\x85" "b", "ab"},
      {"a TAB inside stays", "a\tb", "a\tb"},
      {"TABs and spaces at the ends are trimmed", "\t a b \t", "a b"},
      {"Unicode spaces at the ends are trimmed", "\u00A0\u3000x\u2028", "x"},
      {"only spaces, controls or sequences give nothing", " \x01\x1B[0m\x1B]0;t\x07 ", ""},
      {"the replacement character stays", kReplacement + "x", kReplacement + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.expected, sanitizeConsoleLine(c.line));
  }
}

TEST(ConsoleLineSanitizer, HugeUnterminatedSequencesAreHandledInOnePass) {
  const std::string body(1 << 20, 'a');
  EXPECT_EQ("]0;" + body, sanitizeConsoleLine("\x1B]0;" + body));
  std::string parameters;
  for (int i = 0; i < 300000; ++i) parameters += "1;";
  EXPECT_EQ("[" + parameters, sanitizeConsoleLine("\x1B[" + parameters));
  // Each of the 300000 openers starts a title that never ends. A search for the end from each of
  // them in turn would take quadratic time; the result only loses the ESCs and keeps one ] per
  // opener.
  std::string openers;
  for (int i = 0; i < 300000; ++i) openers += "\x1B]";
  EXPECT_EQ(std::string(300000, ']'), sanitizeConsoleLine(openers));
  EXPECT_EQ("", sanitizeConsoleLine(std::string(1 << 20, '\x1B')));
}

// Random lines from the pieces that matter, cleaned here and by an independent reference built on
// Python's regular expressions and Unicode database with the literal patterns.
TEST(ConsoleLineSanitizer, AgreesWithTheReferenceOnRandomLines) {
  // Besides whole sequences the list holds halves of them, so random joins can complete or break
  // one, and malformed UTF-8: a lone FF, a three-byte character cut after two bytes, and an
  // encoded surrogate.
  const std::vector<std::string> pieces = {
      "\x1B", "[", "]", "\x07", "\\", "0", "1", "9", ";", "?", ":", " ", "/", "!", "m", "@", "~", "A", "a",
      "\t", "\n", "\x01", "\x7F", "\xC2\x85", "\xC2\xA0", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE3\x80\x80",
      "\xC3\xA9", "\xFF", "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "\x1B]0;", "\x1B[", "\x1B\\"};
  std::mt19937 random(20261227);
  std::uniform_int_distribution<size_t> length(0, 24);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::vector<std::string> lines;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    for (size_t n = length(random); n > 0; --n) line += pieces[pick(random)];
    lines.push_back(line);
    // Hex keeps one line per row even though the pieces include a newline and bytes that are not
    // valid text. A line of length 0 becomes an empty row, which getline still reads as a row.
    input += platform::macos::hexString(platform::macos::Data(line.begin(), line.end())) + "\n";
  }

  const auto reference = testing::runProcess({"/usr/bin/python3", SANITIZER_ORACLE}, {}, input);
  ASSERT_EQ(0, reference.exitStatus) << reference.err;
  std::istringstream expected(reference.out);
  for (const std::string& line : lines) {
    std::string hex;
    ASSERT_TRUE(std::getline(expected, hex));
    const auto bytes = platform::macos::dataFromHex(hex);
    ASSERT_TRUE(bytes) << hex;
    const std::string text(bytes->begin(), bytes->end());
    // The raw bytes went to the reference, while the sanitizer is given text, so the line is
    // decoded here first, with malformed bytes replaced.
    ASSERT_EQ(text, sanitizeConsoleLine(text::decodeUtf8Lossy(line))) << "line bytes: " << ::testing::PrintToString(line);
  }
}

}  // namespace
}  // namespace norvo::vm
