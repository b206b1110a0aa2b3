// The message format, counters and message privacy: round trips, the refusals of short or foreign
// headers, the replay window, and tags that catch any changed byte.

#include <gtest/gtest.h>

#include "platform/matter/network/ip/MessageCrypto.h"
#include "platform/matter/network/ip/MessageHeader.h"
#include "platform/matter/network/ip/ReceivedCounters.h"

namespace matter::ip {
namespace {

// Fills every field the fixed part and both node ids need, encodes, decodes again, then feeds the
// decoder each shorter prefix of the same bytes.
TEST(MessageHeaderTest, PacketHeadersRoundTripAndShortOnesAreRefused) {
  PacketHeader h;
  h.sessionId = 0xBEEF;
  h.messageCounter = 0x01020304;
  h.sourceNodeId = 0x1122334455667788;
  h.destinationNodeId = 0x99;
  Bytes out;
  encodePacketHeader(h, out);
  // 8 fixed bytes plus 8 each for the source and destination node ids.
  ASSERT_EQ(24u, out.size());
  // Multi-byte fields are little-endian, so session 0xBEEF appears as EF BE. The leading 0x05
  // announces both node ids, and the fourth byte stays 0.
  EXPECT_EQ((Bytes{0x05, 0xEF, 0xBE, 0x00, 0x04, 0x03, 0x02, 0x01}), Bytes(out.begin(), out.begin() + 8));
  PacketHeader back;
  size_t length = 0;
  ASSERT_TRUE(decodePacketHeader(out, back, length).ok());
  EXPECT_EQ(24u, length);
  EXPECT_EQ(h.sourceNodeId, back.sourceNodeId);
  EXPECT_EQ(h.destinationNodeId, back.destinationNodeId);
  EXPECT_EQ(h.messageCounter, back.messageCounter);
  // Cuts of 0 to 23 bytes cover an end inside the fixed part as well as inside either node id.
  for (size_t cut = 0; cut < out.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Error(kInvalidMessage), decodePacketHeader(std::span(out).first(cut), back, length));
  }
}

TEST(MessageHeaderTest, ForeignOrMalformedPacketHeadersAreRefused) {
  // Each row breaks one rule. The second has eight bytes after the fixed part, so a node id would
  // fit and only the flag combination can cause the refusal. The third announces 0x00FF = 255
  // extension bytes but carries one.
  struct Row {
    const char* why;
    Bytes bytes;
  } rows[] = {
      {"version 1", {0x10, 0, 0, 0, 1, 0, 0, 0}},
      {"both destination kinds", {0x03, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"extensions longer than the datagram", {0x00, 0, 0, 0x20, 1, 0, 0, 0, 0xFF, 0x00, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PacketHeader h;
    size_t length = 0;
    EXPECT_EQ(Error(kInvalidMessage), decodePacketHeader(row.bytes, h, length));
  }
}

TEST(MessageHeaderTest, PayloadHeadersCarryAcksAndVendorsAndSkipExtensions) {
  PayloadHeader h;
  h.exchangeFlags = kExchangeInitiator | kExchangeReliable;
  h.opcode = 0x20;
  h.exchangeId = 0x1234;
  h.protocolId = 1;
  h.protocolVendorId = 0xFFF1;
  h.ackCounter = 77;
  Bytes out;
  encodePayloadHeader(h, out);
  // The encoder adds flags for the vendor and the ack by itself: 0x05 was set above, and 0x12 more
  // makes 0x17. The vendor id precedes the protocol id, and the ack counter takes the last four
  // bytes.
  EXPECT_EQ((Bytes{0x17, 0x20, 0x34, 0x12, 0xF1, 0xFF, 0x01, 0x00, 77, 0, 0, 0}), out);
  PayloadHeader back;
  size_t length = 0;
  ASSERT_TRUE(decodePayloadHeader(out, back, length).ok());
  EXPECT_EQ(out.size(), length);
  EXPECT_EQ(77u, back.ackCounter);
  EXPECT_EQ(0xFFF1, back.protocolVendorId);
  EXPECT_TRUE(back.initiator() && back.needsAck());

  // Six header bytes, a two-byte extension length of 2, the extension AA BB, then 0x42 as payload.
  // The header therefore ends at 6 + 2 + 2 = 10, and cutting to 9 bytes splits the extension.
  const Bytes withExtensions = {0x08, 0x05, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0x42};
  ASSERT_TRUE(decodePayloadHeader(withExtensions, back, length).ok());
  EXPECT_EQ(10u, length);
  EXPECT_EQ(Error(kInvalidMessage), decodePayloadHeader(std::span(withExtensions).first(9), back, length));
}

TEST(ReceivedCountersTest, NewCountersPassOnceAndOldOnesAreRefused) {
  // The rows share one ReceivedCounters, so their order matters. After 140 the window reaches back
  // 32 counters: 108 passes and 107 does not. Accepting 5 as a restart moves the window down,
  // which is why 6 then counts as new.
  struct Step {
    uint32_t counter;
    bool restartable;
    bool accepted;
    const char* why;
  } steps[] = {
      {100, false, true, "the first counter starts the window"},
      {100, false, false, "a duplicate"},
      {99, false, true, "an earlier one not yet seen"},
      {99, false, false, "that one again"},
      {140, false, true, "a jump past the window"},
      {108, false, true, "inside the window after the jump"},
      {107, false, false, "just below the window"},
      {5, false, false, "far below, secure: a replay"},
      {5, true, true, "far below, unsecured: the peer restarted"},
      {6, true, true, "and goes on from there"},
  };
  ReceivedCounters counters;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    EXPECT_EQ(step.accepted, counters.accept(step.counter, step.restartable));
  }
}

TEST(MessageCryptoTest, SealedPayloadsOpenOnlyUnchangedAndUnderTheirOwnKey) {
  SessionKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  PacketHeader h;
  h.sessionId = 7;
  h.messageCounter = 42;
  Bytes header;
  encodePacketHeader(h, header);
  const Bytes clear = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Encryption works in place: the 9 clear bytes become 25, the last 16 being the tag.
  Bytes sealed = clear;
  ASSERT_TRUE(encryptPayload(key, h, 0x55, header, sealed).ok());
  // Computed by an independent AES-CCM (Python's cryptography) with the same nonce and header.
  const Bytes expected = {0x4e, 0x0e, 0x63, 0xff, 0xb5, 0x8e, 0xe8, 0x59, 0x20, 0xa7, 0x8d, 0xf8, 0xb8,
                          0x51, 0x86, 0xc5, 0x04, 0x7c, 0x01, 0xe2, 0x39, 0xab, 0x6d, 0x8a, 0x84};
  ASSERT_EQ(expected, sealed);

  Bytes opened;
  ASSERT_TRUE(decryptPayload(key, h, 0x55, header, sealed, opened).ok());
  EXPECT_EQ(clear, opened);
  EXPECT_EQ(Error(kInvalidMessage), decryptPayload(key, h, 0x56, header, sealed, opened)) << "other sender";
  // The header bytes stay as they were, so this refusal shows that the counter in the struct takes
  // part in the decryption too.
  PacketHeader later = h;
  later.messageCounter = 43;
  EXPECT_EQ(Error(kInvalidMessage), decryptPayload(key, later, 0x55, header, sealed, opened)) << "other counter";
  // Runs over ciphertext and tag alike, flipping one bit at a time.
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_EQ(Error(kInvalidMessage), decryptPayload(key, h, 0x55, header, changed, opened)) << "byte " << i;
  }
  Bytes otherHeader = header;
  // Byte 1 is the low byte of the session id, so 7 becomes 6. The header travels in clear but is
  // covered by the tag.
  otherHeader[1] ^= 1;
  EXPECT_EQ(Error(kInvalidMessage), decryptPayload(key, h, 0x55, otherHeader, sealed, opened)) << "header";
  // 15 bytes cannot even hold the 16-byte tag.
  EXPECT_EQ(Error(kInvalidMessage), decryptPayload(key, h, 0x55, header, std::span(sealed).first(15), opened));
}

}  // namespace
}  // namespace matter::ip
