// How the daemon holds the socket protocol's messages: the 16- and 8-bit limits, fixed buffers
// and counts refuse what does not fit, and allocated fields are read whole and released. Bytes
// are as the peer's protobuf encoder writes them.

#include <gtest/gtest.h>
#include <pb_encode.h>

#include <cstring>
#include <string>
#include <vector>

#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/PayloadCallbacks.h"
#include "matter-daemon/proto/OpenEnum.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte, so "2a03" gives 0x2a and 0x03. An unpaired last digit is ignored, and
// an empty text gives no bytes.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Decodes `hex` as a plain message of `fields` into zeroed storage and releases it again.
bool decodes(const pb_msgdesc_t* fields, const std::string& hex) {
  // The storage stands in for whichever message `fields` describes, so it must be aligned for any
  // type and at least as large as the largest struct tested. Zeroing it makes pointer fields null,
  // which `pb_release` relies on for fields that were not allocated.
  alignas(std::max_align_t) unsigned char storage[2048] = {};
  const Bytes bytes = fromHex(hex);
  const auto outcome = rpc::decodeMessage(*fields, bytes, storage, rpc::Framing::plain);
  // Runs after a failed decoding too, so fields allocated before the failure do not leak.
  pb_release(fields, storage);
  return outcome.ok;
}

// Each limit is tested from both sides: the largest value that fits must decode, and the next one,
// or one beyond it, must fail instead of being cut down to its low bits.
TEST(NorvoMatterMessagesTest, ValuesBeyondTheirHeldSizeFailDecoding) {
  struct Case {
    const char* what;
    const pb_msgdesc_t* fields;
    const char* hex;
    bool ok;
  };
  // Each text is a tag followed by its value. In "28ffff03", 28 is field 5 as a varint, and ff ff
  // 03 is 127 + 127 * 128 + 3 * 16384 = 65535. Negative values take ten bytes because protobuf
  // extends their sign to 64 bits. In the length-delimited rows the second byte is the length,
  // such as 20 for 32 characters.
  const Case cases[] = {
      {"pair port 65535", NorvoMatter_PairRequest_fields, "28ffff03", true},
      {"pair port 70000 (16 bits)", NorvoMatter_PairRequest_fields, "28f0a204", false},
      {"path endpoint 65536 (16 bits)", NorvoMatter_Path_fields, "08808004", false},
      {"rssi -128", NorvoMatter_WiFiNetwork_fields, "3080ffffffffffffffff01", true},
      {"rssi -129 (8 bits)", NorvoMatter_WiFiNetwork_fields, "30fffeffffffffffffff01", false},
      {"rssi 127", NorvoMatter_WiFiNetwork_fields, "307f", true},
      {"rssi 128 (8 bits)", NorvoMatter_WiFiNetwork_fields, "308001", false},
      {"minimum connection time 256 (8 bits)", NorvoMatter_NetworkClusterInfo_fields, "108002",
       false},
      {"ssid of 32 characters, the longest a network has", NorvoMatter_WiFiNetwork_fields,
       "12206161616161616161616161616161616161616161616161616161616161616161", true},
      {"ssid of 33 characters", NorvoMatter_WiFiNetwork_fields,
       "1221616161616161616161616161616161616161616161616161616161616161616161", false},
      {"bssid of 6 bytes", NorvoMatter_WiFiNetwork_fields, "1a06010101010101", true},
      {"bssid of 7 bytes", NorvoMatter_WiFiNetwork_fields, "1a0701010101010101", false},
      {"5 addresses", NorvoMatter_ResolveNodeAddressResponse_fields,
       "0a07666538303a3a300a07666538303a3a310a07666538303a3a320a07666538303a3a330a07666538303a3a34",
       true},
      {"6 addresses", NorvoMatter_ResolveNodeAddressResponse_fields,
       "0a07666538303a3a300a07666538303a3a310a07666538303a3a320a07666538303a3a330a07666538303a3a34"
       "0a07666538303a3a35",
       false},
      {"8 protocols", NorvoMatter_QueryImageIndication_fields, "2a080001020304050607", true},
      {"9 protocols", NorvoMatter_QueryImageIndication_fields, "2a09000102030405060708", false},
  };
  for (const Case& row : cases) {
    // Adds the row's name to a failure message, since the expectation below is the same line for
    // all rows.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(decodes(row.fields, row.hex), row.ok);
  }
}

TEST(NorvoMatterMessagesTest, MissingPayloadDecodesAsDefaults) {
  NorvoMatter_StopPairingRequest request = NorvoMatter_StopPairingRequest_init_zero;
  // A value other than the default, so the 0 expected below proves that decoding reset the field
  // and did not just leave it alone.
  request.node_id = 99;
  ASSERT_TRUE(
      rpc::decodeMessage(*NorvoMatter_StopPairingRequest_fields, {}, &request, rpc::Framing::plain)
          .ok);
  EXPECT_EQ(request.node_id, 0U);
}

TEST(NorvoMatterMessagesTest, PresentButEmptyTextIsTellableFromAbsentText) {
  NorvoMatter_PairRequest request = NorvoMatter_PairRequest_init_zero;
  // 12 is the tag of field 2 with a length, and 00 is that length.
  const Bytes bytes = fromHex("1200");  // setup_code present and empty
  ASSERT_TRUE(
      rpc::decodeMessage(*NorvoMatter_PairRequest_fields, bytes, &request, rpc::Framing::plain).ok);
  // Text fields are allocated, so presence shows in the pointer: an empty text is an allocated
  // string holding only its terminator, while an absent one stays null.
  ASSERT_NE(request.setup_code, nullptr);
  EXPECT_STREQ(request.setup_code, "");
  EXPECT_EQ(request.ip_address, nullptr);
  pb_release(NorvoMatter_PairRequest_fields, &request);
}

// The nested case: an allocated array of sets, each with allocated texts and a further allocated
// array of serial numbers.
TEST(NorvoMatterMessagesTest, RevocationSetsAreAllocatedWhole) {
  NorvoMatter_SetRevocationSetsRequest request = NorvoMatter_SetRevocationSetsRequest_init_zero;
  // Two sets follow each other: 0a15 opens the first with 21 bytes, and 0a03 the second with 3
  // bytes, which hold only the delegator "D". The tag 1a appears twice in the first set, once per
  // serial number.
  const Bytes bytes = fromHex("0a150a0241421204434e3d781a0230311a0230322201430a032a0144");
  ASSERT_TRUE(rpc::decodeMessage(*NorvoMatter_SetRevocationSetsRequest_fields, bytes, &request,
                                 rpc::Framing::plain)
                  .ok);
  // The counts are asserted, not just expected, because the indexing that follows would read past
  // the arrays if they were shorter.
  ASSERT_EQ(request.sets_count, 2U);
  const NorvoMatter_RevocationSet& first = request.sets[0];
  EXPECT_STREQ(first.issuer_subject_key_id, "AB");
  EXPECT_STREQ(first.issuer_name, "CN=x");
  ASSERT_EQ(first.revoked_serial_numbers_count, 2U);
  EXPECT_STREQ(first.revoked_serial_numbers[1], "02");
  EXPECT_STREQ(first.crl_signer_cert, "C");
  EXPECT_EQ(first.crl_signer_delegator, nullptr);
  EXPECT_STREQ(request.sets[1].crl_signer_delegator, "D");
  // One call frees the nested arrays and texts along with the outer array.
  pb_release(NorvoMatter_SetRevocationSetsRequest_fields, &request);
}

TEST(NorvoMatterMessagesTest, SupportedProtocolsArePacked) {
  NorvoMatter_QueryImageIndication indication = NorvoMatter_QueryImageIndication_init_zero;
  indication.protocols_supported_count = 3;
  for (int i = 0; i < 3; ++i) {
    matterd::setOpenEnum(indication.protocols_supported[i], static_cast<std::int32_t>(i));
  }
  std::uint8_t buffer[32] = {};
  pb_ostream_t stream = pb_ostream_from_buffer(buffer, sizeof buffer);
  ASSERT_TRUE(pb_encode(&stream, NorvoMatter_QueryImageIndication_fields, &indication));
  EXPECT_EQ(Bytes(buffer, buffer + stream.bytes_written), fromHex("2a03000102"));
}

}  // namespace
