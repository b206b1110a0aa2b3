#include <gtest/gtest.h>

#include "platform/matter/core/Base64.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/core/Tlv.h"

namespace matter {
namespace {

TEST(Error, CarriesCodeLocationAndText) {
  const Error e(errors::kInvalidArgument);
  const int line = __LINE__ - 1;
  EXPECT_EQ(e.code(), 0x2Fu);
  EXPECT_EQ(e.line(), line);
  EXPECT_NE(std::string(e.file()).find("CodecTest.cpp"), std::string::npos);
  EXPECT_EQ(e.text(), "Error 0x0000002F: Invalid argument");
  EXPECT_EQ(Error().text(), "Success");
  EXPECT_TRUE(Error().ok());
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {{{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{0xFF, 0xEF}, "/+8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes);
  }
  for (const char* bad : {"Zg=", "Zg==Zg==", "Z*==", "=Zg="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad).has_value());
  }
}

TEST(Tlv, CopiesOneElementUnderTheAnonymousTag) {
  struct Case {
    const char* what;
    std::vector<uint8_t> element;
    std::vector<uint8_t> anonymous;
  };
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
  for (std::vector<uint8_t> bad : std::vector<std::vector<uint8_t>>{{0x0C, 0x05, 'a'}, {0x15, 0x24, 0x01}, {0x1F}, {0x18}}) {
    tlv::TLVReader reader;
    reader.init(bad);
    EXPECT_EQ(reader.next().code(), tlv::kInvalidTlvElement);
  }
}

}  // namespace
}  // namespace matter
