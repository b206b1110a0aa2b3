/*
 * Runs one table of byte strings through the lossy decoder and both strict checks, then compares
 * the scalars decoded from one well-formed string. The table holds no separate verdict for the
 * strict checks: it follows from whether the expected text equals the input.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/text/Utf8.h"

namespace norvo::text {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// The lossy decoder replaces each ill-formed subpart; the strict checks refuse exactly the inputs
// in which it replaced something.
TEST(Utf8, EachIllFormedSubpartBecomesOneReplacementCharacter) {
  // In a new row, a hex digit straight after a \x escape would be read as part of the escape; z is
  // not one.
  struct Case {
    const char* why;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"ASCII and two-, three- and four-byte characters", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a stray continuation byte", "a\x80z", "a" + kReplacement + "z"},
      {"a truncated three-byte character is one subpart", "\xE2\x82z", kReplacement + "z"},
      {"a truncated character at the end", "x\xF0\x9F\x98", "x" + kReplacement},
      {"an overlong form: C0 is never a lead", "\xC0\xAF", kReplacement + kReplacement},
      {"E0 needs A0..BF next", "\xE0\x80\x80", kReplacement + kReplacement + kReplacement},
      {"a surrogate: ED needs 80..9F next", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
      {"bytes that never appear", "\xFE\xFF", kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.text, decodeUtf8Lossy(c.bytes));
    // A replacement changes the bytes, so equality means nothing was replaced.
    const bool wellFormed = c.text == c.bytes;
    EXPECT_EQ(wellFormed, isValidUtf8(c.bytes));
    EXPECT_EQ(wellFormed, decodeUtf8(c.bytes).has_value());
  }
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((std::vector<char32_t>{U'a', U'\u00E9', U'\U0001F600'}), decodeUtf8("a\xC3\xA9\xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace norvo::text
