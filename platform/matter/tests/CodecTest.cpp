/*
 * Tests the error type, Base64 and the TLV codec against byte sequences and texts written out by
 * hand. Most tests run a table of cases in a loop, with SCOPED_TRACE naming the case in most of
 * them. The main TLV table checks the writer and the reader separately against the same literal
 * bytes, so a mistake the two share cannot cancel out. The later TLV tests cover refusals: wrong
 * types, forbidden tags, exceeded limits and truncated input, and several of them go on using the
 * same reader or writer to show that a refusal leaves it usable.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/matter/core/Base64.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/core/Tlv.h"

namespace matter {
namespace {

TEST(Error, CarriesCodeLocationAndText) {
  const Error e(errors::kInvalidArgument);
  // The expected number is this line's minus one, so this statement must stay directly below the
  // construction of `e`; a line put between them fails the test.
  const int line = __LINE__ - 1;
  EXPECT_EQ(e.code(), 0x2Fu);
  EXPECT_EQ(e.line(), line);
  // Only the file name is looked for, since the recorded path may carry directories that depend on
  // how the build names its sources.
  EXPECT_NE(std::string(e.file()).find("CodecTest.cpp"), std::string::npos);
  EXPECT_EQ(e.text(), "Error 0x0000002F: Invalid argument");
  // A default-constructed Error stands for success, and its text has no "Error 0x..." prefix.
  EXPECT_EQ(Error().text(), "Success");
  EXPECT_TRUE(Error().ok());
}

// These codes are 0x500 plus an interaction model status: 0x588 is status 0x88 and 0x581 is status
// 0x81. A code whose low byte has no named error still gives a text, with the number kept in it.
TEST(Error, NamesInteractionModelStatuses) {
  EXPECT_EQ(Error(0x588).text(), "Error 0x00000588: UnsupportedWrite");
  EXPECT_EQ(Error(0x581).text(), "Error 0x00000581: UnsupportedCommand");
  EXPECT_EQ(Error(0x5FF).text(), "Error 0x000005FF: Unknown error");  // no status of that number
  EXPECT_EQ(Error(0x500).text(), "Error 0x00000500: Unknown error");  // success is never an error
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // The lengths 0 to 3 cover both paddings and none. The last case needs the two symbols that are
  // neither letter nor digit: FF EF splits into the six-bit groups 63, 62 and 60, which are '/',
  // '+' and '8', and one '=' fills the fourth place.
  const Case cases[] = {{{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{0xFF, 0xEF}, "/+8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    // The decoder returns an optional, which equals the bytes only when it holds a value. Empty
    // text must therefore decode to an empty vector, not to a refusal.
    EXPECT_EQ(base64Decode(c.text), c.bytes);
  }
  // In order: a length that is not a multiple of four, padding in the middle of the text, a symbol
  // outside the alphabet, and padding ahead of the data.
  for (const char* bad : {"Zg=", "Zg==Zg==", "Z*==", "=Zg="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad).has_value());
  }
}

// Encodings as the Matter TLV format publishes them: every element type and tag form.
TEST(Tlv, WritesAndReadsEveryTypeAndTagForm) {
  using tlv::ElementType;
  // One element in both directions: `write` must produce exactly `encoding`, and reading
  // `encoding` must give `type`, `tag` and a value that `check` accepts. `check` gets a const
  // reader, so a check that walks into a container has to work on a copy.
  struct Case {
    const char* what;
    std::function<Error(tlv::TLVWriter&)> write;
    std::vector<uint8_t> encoding;
    ElementType type;
    tlv::Tag tag;
    std::function<void(const tlv::TLVReader&)> check;
  };
  // Returns a check that owns its expected value; `want` is captured by copy because the parameter
  // is gone by the time the check runs. A failed ASSERT inside a check leaves only that check, and
  // the loop below goes on.
  auto isUnsigned = [](uint64_t want) {
    return [want](const tlv::TLVReader& r) { uint64_t v = 0; ASSERT_TRUE(r.get(v).ok()); EXPECT_EQ(v, want); };
  };
  auto isSigned = [](int64_t want) {
    return [want](const tlv::TLVReader& r) { int64_t v = 0; ASSERT_TRUE(r.get(v).ok()); EXPECT_EQ(v, want); };
  };
  // Serves both float and double elements and compares exactly. A 4-byte float widens to double
  // without loss, so its case expects double{1.0f / 3}, which differs from 1.0 / 3.
  auto isDouble = [](double want) {
    return [want](const tlv::TLVReader& r) { double v = 0; ASSERT_TRUE(r.get(v).ok()); EXPECT_EQ(v, want); };
  };
  auto any = tlv::anonymousTag();
  // The first byte of an encoding holds the tag form in its upper three bits and the type in the
  // lower five: 0x29 is context tag form 0x20 plus 0x09, true. Tag numbers, lengths and values
  // follow in little-endian order. Integers take the narrowest width that holds them: 422 is
  // 0x01A6, too large for a signed byte, so it becomes 01 A6 01, while -170000 needs four bytes
  // and 40000000000 eight.
  const Case cases[] = {
      {"false", [&](auto& w) { return w.putBoolean(any, false); }, {0x08}, ElementType::kBoolean, any,
       [](const auto& r) { bool v = true; ASSERT_TRUE(r.get(v).ok()); EXPECT_FALSE(v); }},
      {"true, context tag 1", [](auto& w) { return w.putBoolean(tlv::contextTag(1), true); }, {0x29, 0x01},
       ElementType::kBoolean, tlv::contextTag(1), [](const auto& r) { bool v = false; ASSERT_TRUE(r.get(v).ok()); EXPECT_TRUE(v); }},
      {"signed 42", [&](auto& w) { return w.putSigned(any, 42); }, {0x00, 0x2A}, ElementType::kSignedInteger, any, isSigned(42)},
      {"signed -17", [&](auto& w) { return w.putSigned(any, -17); }, {0x00, 0xEF}, ElementType::kSignedInteger, any, isSigned(-17)},
      {"signed 422", [&](auto& w) { return w.putSigned(any, 422); }, {0x01, 0xA6, 0x01}, ElementType::kSignedInteger, any, isSigned(422)},
      {"signed -170000", [&](auto& w) { return w.putSigned(any, -170000); }, {0x02, 0xF0, 0x67, 0xFD, 0xFF},
       ElementType::kSignedInteger, any, isSigned(-170000)},
      {"signed 40000000000", [&](auto& w) { return w.putSigned(any, 40000000000); },
       {0x03, 0x00, 0x90, 0x2F, 0x50, 0x09, 0x00, 0x00, 0x00}, ElementType::kSignedInteger, any, isSigned(40000000000)},
      {"unsigned max", [&](auto& w) { return w.putUnsigned(any, UINT64_MAX); },
       {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ElementType::kUnsignedInteger, any, isUnsigned(UINT64_MAX)},
      {"unsigned 1 byte", [&](auto& w) { return w.putUnsigned(any, 200); }, {0x04, 0xC8}, ElementType::kUnsignedInteger,
       any, isUnsigned(200)},
      {"unsigned 2 bytes", [&](auto& w) { return w.putUnsigned(any, 0x1234); }, {0x05, 0x34, 0x12},
       ElementType::kUnsignedInteger, any, isUnsigned(0x1234)},
      {"unsigned 4 bytes", [&](auto& w) { return w.putUnsigned(any, 0x12345678); }, {0x06, 0x78, 0x56, 0x34, 0x12},
       ElementType::kUnsignedInteger, any, isUnsigned(0x12345678)},
      {"string with a 2-byte length", [&](auto& w) { return w.putString(any, std::string(300, 'a')); },
       [] {
         // The length 300 is 0x012C, too large for one byte, so the type is 0x0D and the length
         // bytes are 2C 01. The 300 characters are appended in code because an initialiser list
         // cannot repeat a value.
         std::vector<uint8_t> e = {0x0D, 0x2C, 0x01};
         e.insert(e.end(), 300, 'a');
         return e;
       }(),
       ElementType::kUTF8String, any,
       [](const auto& r) { std::string_view v; ASSERT_TRUE(r.getString(v).ok()); EXPECT_EQ(v.size(), 300u); }},
      {"string Hello!", [&](auto& w) { return w.putString(any, "Hello!"); }, {0x0C, 0x06, 'H', 'e', 'l', 'l', 'o', '!'},
       ElementType::kUTF8String, any,
       [](const auto& r) { std::string_view v; ASSERT_TRUE(r.getString(v).ok()); EXPECT_EQ(v, "Hello!"); }},
      {"byte string", [&](auto& w) { return w.putBytes(any, std::vector<uint8_t>{0, 1, 2, 3, 4}); },
       {0x10, 0x05, 0, 1, 2, 3, 4}, ElementType::kByteString, any,
       [](const auto& r) { std::span<const uint8_t> v; ASSERT_TRUE(r.getBytes(v).ok()); EXPECT_EQ(v.size(), 5u); }},
      {"null", [&](auto& w) { return w.putNull(any); }, {0x14}, ElementType::kNull, any, [](const auto&) {}},
      {"float 1/3", [&](auto& w) { return w.putFloat(any, 1.0f / 3); }, {0x0A, 0xAB, 0xAA, 0xAA, 0x3E},
       ElementType::kFloatingPoint, any, isDouble(double{1.0f / 3})},
      {"double 1/3", [&](auto& w) { return w.putDouble(any, 1.0 / 3); }, {0x0B, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0x3F},
       ElementType::kFloatingPoint, any, isDouble(1.0 / 3)},
      {"common profile tag", [](auto& w) { return w.putUnsigned(tlv::commonProfileTag(1), 42); }, {0x44, 0x01, 0x00, 0x2A},
       ElementType::kUnsignedInteger, tlv::commonProfileTag(1), isUnsigned(42)},
      {"wide common profile tag", [](auto& w) { return w.putUnsigned(tlv::commonProfileTag(100000), 42); },
       {0x64, 0xA0, 0x86, 0x01, 0x00, 0x2A}, ElementType::kUnsignedInteger, tlv::commonProfileTag(100000), isUnsigned(42)},
      {"implicit profile tag", [](auto& w) { return w.putUnsigned(tlv::implicitProfileTag(1), 42); }, {0x84, 0x01, 0x00, 0x2A},
       ElementType::kUnsignedInteger, tlv::implicitProfileTag(1), isUnsigned(42)},
      {"wide implicit profile tag", [](auto& w) { return w.putUnsigned(tlv::implicitProfileTag(100000), 42); },
       {0xA4, 0xA0, 0x86, 0x01, 0x00, 0x2A}, ElementType::kUnsignedInteger, tlv::implicitProfileTag(100000), isUnsigned(42)},
      {"fully qualified tag", [](auto& w) { return w.putUnsigned(tlv::profileTag(0xFFF1, 0xDEED, 1), 42); },
       {0xC4, 0xF1, 0xFF, 0xED, 0xDE, 0x01, 0x00, 0x2A}, ElementType::kUnsignedInteger, tlv::profileTag(0xFFF1, 0xDEED, 1),
       isUnsigned(42)},
      {"wide fully qualified tag", [](auto& w) { return w.putUnsigned(tlv::profileTag(0xFFF1, 0xDEED, 0xAA55FEED), 42); },
       {0xE4, 0xF1, 0xFF, 0xED, 0xDE, 0xED, 0xFE, 0x55, 0xAA, 0x2A}, ElementType::kUnsignedInteger,
       tlv::profileTag(0xFFF1, 0xDEED, 0xAA55FEED), isUnsigned(42)},
      {"structure {0 = 42, 1 = -17}",
       [&](auto& w) {
         // Each step runs only if the one before succeeded, so the first error is the one
         // returned, and the container is then left open.
         Error e = w.startContainer(any, ElementType::kStructure);
         if (e.ok()) e = w.putSigned(tlv::contextTag(0), 42);
         if (e.ok()) e = w.putSigned(tlv::contextTag(1), -17);
         return e.ok() ? w.endContainer() : e;
       },
       {0x15, 0x20, 0x00, 0x2A, 0x20, 0x01, 0xEF, 0x18}, ElementType::kStructure, any,
       [](const auto& r) {
         // Entering a container moves the reader, so the walk uses a copy. The original stays on
         // the structure, from where the loop's final next() must step over all its members at
         // once.
         tlv::TLVReader inner = r;
         ASSERT_TRUE(inner.enterContainer().ok());
         int64_t v = 0;
         ASSERT_TRUE(inner.next(ElementType::kSignedInteger, tlv::contextTag(0)).ok());
         // Member 0 was never read with get(); next() passes over its value to reach member 1.
         ASSERT_TRUE(inner.next(ElementType::kSignedInteger, tlv::contextTag(1)).ok());
         ASSERT_TRUE(inner.get(v).ok());
         EXPECT_EQ(v, -17);
         // Inside a container the end of its members is reported with the same code as the end of
         // the input. exitContainer() then puts the reader back on the container itself, as the
         // type check below shows.
         EXPECT_EQ(inner.next().code(), tlv::kEndOfTlv);
         ASSERT_TRUE(inner.exitContainer().ok());
         EXPECT_EQ(inner.getType(), ElementType::kStructure);
       }},
      {"array [list []]",
       [&](auto& w) {
         Error e = w.startContainer(any, ElementType::kArray);
         if (e.ok()) e = w.startContainer(any, ElementType::kList);
         if (e.ok()) e = w.endContainer();
         return e.ok() ? w.endContainer() : e;
       },
       {0x16, 0x17, 0x18, 0x18}, ElementType::kArray, any,
       [](const auto& r) {
         tlv::TLVReader inner = r;
         ASSERT_TRUE(inner.enterContainer().ok());
         // The inner list is reached but not entered, so containerType() still names the array,
         // and the following next() must skip the list together with its end byte.
         ASSERT_TRUE(inner.next(ElementType::kList, tlv::anonymousTag()).ok());
         EXPECT_EQ(inner.containerType(), ElementType::kArray);
         EXPECT_EQ(inner.next().code(), tlv::kEndOfTlv);
       }},
      {"list [1 = 7, anonymous null] in a structure member",
       [&](auto& w) {
         // A list may mix tagged and anonymous members, which neither a structure nor an array
         // allows. The list itself carries context tag 2 because it is a structure's member: 0x37
         // is 0x20 plus the list type 0x17.
         Error e = w.startContainer(any, ElementType::kStructure);
         if (e.ok()) e = w.startContainer(tlv::contextTag(2), ElementType::kList);
         if (e.ok()) e = w.putUnsigned(tlv::contextTag(1), 7);
         if (e.ok()) e = w.putNull(any);
         if (e.ok()) e = w.endContainer();
         return e.ok() ? w.endContainer() : e;
       },
       {0x15, 0x37, 0x02, 0x24, 0x01, 0x07, 0x14, 0x18, 0x18}, ElementType::kStructure, any,
       [](const auto& r) {
         tlv::TLVReader inner = r;
         ASSERT_TRUE(inner.enterContainer().ok());
         ASSERT_TRUE(inner.next(ElementType::kList, tlv::contextTag(2)).ok());
         ASSERT_TRUE(inner.enterContainer().ok());
         ASSERT_TRUE(inner.next(ElementType::kUnsignedInteger, tlv::contextTag(1)).ok());
         ASSERT_TRUE(inner.next(ElementType::kNull, tlv::anonymousTag()).ok());
         EXPECT_EQ(inner.next().code(), tlv::kEndOfTlv) << "the list's end";
         // Leaves the list only, so the next() after it continues in the structure and finds that
         // one's end.
         ASSERT_TRUE(inner.exitContainer().ok());
         EXPECT_EQ(inner.next().code(), tlv::kEndOfTlv) << "the structure's end";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tlv::TLVWriter writer;
    // A failed ASSERT here ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(c.write(writer).ok());
    std::vector<uint8_t> encoding;
    ASSERT_TRUE(writer.finalize(encoding).ok());
    EXPECT_EQ(encoding, c.encoding);
    tlv::TLVReader reader;
    // Reads the table's bytes, not the writer's output, so the reader is judged even when the
    // writer's bytes differ.
    reader.init(c.encoding);
    ASSERT_TRUE(reader.next().ok());
    EXPECT_EQ(reader.getType(), c.type);
    EXPECT_TRUE(reader.getTag() == c.tag);
    c.check(reader);
    // Each encoding is a single element. For a container this also shows that next() skips the
    // members when the container was not entered.
    EXPECT_EQ(reader.next().code(), tlv::kEndOfTlv);
  }
}

TEST(Tlv, ReaderRefusesWrongTypesAndIntegersThatDoNotFit) {
  const std::vector<uint8_t> encoding = {0x05, 0x2C, 0x01, 0x00, 0xFF};  // unsigned 300, signed -1
  tlv::TLVReader reader;
  reader.init(encoding);
  ASSERT_TRUE(reader.next().ok());
  uint8_t small = 0;
  uint16_t wide = 0;
  std::string_view text;
  // 300 exceeds the 255 a uint8_t can hold, so the value is refused, not cut to 44. The reader
  // stays on the element, and the wider get() below succeeds.
  EXPECT_EQ(reader.get(small).code(), tlv::kInvalidIntegerValue);
  EXPECT_TRUE(reader.get(wide).ok());
  EXPECT_EQ(wide, 300);
  EXPECT_EQ(reader.getString(text).code(), tlv::kUnexpectedTlvElement);
  EXPECT_EQ(reader.enterContainer().code(), tlv::kUnexpectedTlvElement);
  ASSERT_TRUE(reader.next().ok());
  uint64_t unsignedValue = 0;
  int8_t signedValue = 0;
  // A negative value never fits an unsigned type, however wide; the same element reads as -1 into
  // an int8_t.
  EXPECT_EQ(reader.get(unsignedValue).code(), tlv::kInvalidIntegerValue);
  EXPECT_TRUE(reader.get(signedValue).ok());
  EXPECT_EQ(signedValue, -1);
  // No container was entered, so there is none to leave.
  EXPECT_EQ(reader.exitContainer().code(), errors::kIncorrectState);
}

TEST(Tlv, WriterRefusesTagsTheContainerForbidsAndOutputPastItsLimit) {
  tlv::TLVWriter writer;
  ASSERT_TRUE(writer.startContainer(tlv::anonymousTag(), tlv::ElementType::kArray).ok());
  // Members of an array must be anonymous, while members of a structure must have a tag, as the
  // next refusal shows. Neither refused call may leave bytes behind: the final output is just the
  // two starts and two ends, 16 15 18 18.
  EXPECT_EQ(writer.putNull(tlv::contextTag(1)).code(), tlv::kInvalidTlvTag);
  ASSERT_TRUE(writer.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure).ok());
  EXPECT_EQ(writer.putNull(tlv::anonymousTag()).code(), tlv::kInvalidTlvTag);
  std::vector<uint8_t> out;
  // A refused finalize() does not spoil the writer; once both containers are closed the same call
  // succeeds.
  EXPECT_EQ(writer.finalize(out).code(), errors::kIncorrectState);  // containers still open
  ASSERT_TRUE(writer.endContainer().ok());
  ASSERT_TRUE(writer.endContainer().ok());
  EXPECT_EQ(writer.endContainer().code(), errors::kIncorrectState);
  ASSERT_TRUE(writer.finalize(out).ok());
  EXPECT_EQ(out, (std::vector<uint8_t>{0x16, 0x15, 0x18, 0x18}));

  // A limit of 4 bytes: the open container keeps room for its end, so a 3-byte member is refused.
  tlv::TLVWriter bounded(4);
  ASSERT_TRUE(bounded.startContainer(tlv::anonymousTag(), tlv::ElementType::kList).ok());
  // The start takes one byte and the reserved end another, leaving two. This byte string needs
  // three (type, length, data), whereas the boolean below needs one, for a total of 3 with the
  // end.
  EXPECT_EQ(bounded.putBytes(tlv::anonymousTag(), std::vector<uint8_t>{1}).code(), errors::kBufferTooSmall);
  ASSERT_TRUE(bounded.putBoolean(tlv::anonymousTag(), true).ok());
  ASSERT_TRUE(bounded.endContainer().ok());
  EXPECT_EQ(bounded.length(), 3u);
}

TEST(Tlv, CopiesOneElementUnderTheAnonymousTag) {
  struct Case {
    const char* what;
    std::vector<uint8_t> element;
    std::vector<uint8_t> anonymous;
  };
  // Only the element's own tag is removed: 24 01 2A becomes 04 2A, with the tag bits cleared and
  // the tag byte dropped. Tags of members inside a structure must stay, so the nested case,
  // already anonymous outside, comes out unchanged.
  const Case cases[] = {
      // context tag 1, unsigned 1 byte = 42
      {"context-tagged integer", {0x24, 0x01, 0x2A}, {0x04, 0x2A}},
      // context tag 2, UTF-8 string "hi"
      {"context-tagged string", {0x2C, 0x02, 0x02, 'h', 'i'}, {0x0C, 0x02, 'h', 'i'}},
      // anonymous structure { 1: true, 2: { 3: null } }
      {"nested structure", {0x15, 0x29, 0x01, 0x35, 0x02, 0x34, 0x03, 0x18, 0x18},
       {0x15, 0x29, 0x01, 0x35, 0x02, 0x34, 0x03, 0x18, 0x18}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tlv::TLVReader reader;
    reader.init(c.element);
    ASSERT_TRUE(reader.next().ok());
    std::vector<uint8_t> out;
    ASSERT_TRUE(tlv::copyElementWithAnonymousTag(reader, out).ok());
    EXPECT_EQ(out, c.anonymous);
    EXPECT_EQ(reader.next().code(), tlv::kEndOfTlv);
  }
}

TEST(Tlv, RefusesTruncatedOrReservedElements) {
  const std::vector<std::vector<uint8_t>> cases = {
      {0x0C, 0x05, 'a'},                       // string shorter than its length
      {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // an 8-byte length far past the end
      {0x15, 0x24, 0x01},                      // member value missing, container not closed
      {0x15, 0x24, 0x01, 0x2A},                // container not closed
      {0xC4, 0xF1, 0xFF},                      // tag cut short
      {0x02, 0x01},                            // integer cut short
      {0x1F},                                  // reserved type
      {0x18},                                  // end of container with none open
      {0x15, 0x38, 0x01, 0x18},                // tagged end of container
  };
  for (const auto& bad : cases) {
    tlv::TLVReader reader;
    reader.init(bad);
    // The first next() must already refuse, even where the damage lies inside a structure that has
    // not been entered: the reader checks an element through to its matching end before presenting
    // it.
    EXPECT_EQ(reader.next().code(), tlv::kInvalidTlvElement) << ::testing::PrintToString(bad);
    size_t length = 0;
    EXPECT_EQ(tlv::elementLength(bad, length).code(), tlv::kInvalidTlvElement);
  }
}

// Every proper prefix of a valid encoding is refused, although the bytes after it are in memory:
// the reader stops at the end of what it was given.
TEST(Tlv, RefusesEveryPrefixOfAValidEncodingWithoutReadingPastIt) {
  // A structure of three members: context tag 0 with "hello", context tag 1 with an array holding
  // 0x1234, and a wide fully qualified tag with 42. The cuts thus fall inside strings, integers,
  // long tags and nested containers. The last byte closes the outer structure, so no shorter
  // prefix can be complete.
  const std::vector<uint8_t> whole = {0x15, 0x2C, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x36, 0x01,
                                      0x05, 0x34, 0x12, 0x18, 0xE4, 0xF1, 0xFF, 0xED, 0xDE, 0xED, 0xFE,
                                      0x55, 0xAA, 0x2A, 0x18};
  size_t length = 0;
  // Establishes that the uncut 26 bytes are valid, so the refusals below can only come from the
  // cut.
  ASSERT_TRUE(tlv::elementLength(whole, length).ok());
  ASSERT_EQ(length, whole.size());
  // Starts at 1 because an empty input holds no element that could be truncated.
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::span<const uint8_t> prefix(whole.data(), cut);
    tlv::TLVReader reader;
    reader.init(prefix);
    EXPECT_EQ(reader.next().code(), tlv::kInvalidTlvElement);
    EXPECT_EQ(tlv::elementLength(prefix, length).code(), tlv::kInvalidTlvElement);
  }
  // An element followed by more bytes is not one element.
  std::vector<uint8_t> longer = whole;
  // 0x14 is a valid anonymous null by itself, so the refusal below is due to there being two
  // elements, not to a malformed one. The writer still accepts the single element afterwards.
  longer.push_back(0x14);
  tlv::TLVWriter writer;
  EXPECT_EQ(writer.copyElement(tlv::anonymousTag(), longer).code(), tlv::kInvalidTlvElement);
  EXPECT_TRUE(writer.copyElement(tlv::anonymousTag(), whole).ok());
}

}  // namespace
}  // namespace matter
