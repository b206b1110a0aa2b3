// The OTA image header, the BDX messages and URIs, and the sending side of a BDX transfer
// session, each against the faults a peer or a file can bring.

#include <gtest/gtest.h>

#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/bdx/TransferSession.h"
#include "platform/matter/ota/OTAImageHeader.h"

namespace matter {
namespace {

using Bytes = std::vector<uint8_t>;
using bdx::MessageType;
using bdx::TransferSession;
using Event = TransferSession::OutputEventType;
using std::chrono::milliseconds;

// Builds a small valid image with a payload of 300 equal bytes. The payload size is not set here;
// the encoder derives it.
Bytes image() {
  ota::OTAImageHeader header;
  header.vendorId = 0xFFF1;
  header.productId = 0x8001;
  header.softwareVersion = 3;
  header.softwareVersionString = "3.0";
  header.minApplicableVersion = 1;
  Bytes out;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be used
  // in a function that returns one.
  EXPECT_TRUE(ota::encodeOTAImage(header, Bytes(300, 0x5A), out).ok());
  return out;
}

TEST(OtaImageHeader, ParsesWhatItWritesAndRefusesBrokenFiles) {
  const Bytes good = image();
  ota::OTAImageHeader header;
  uint64_t payloadStart = 0;
  ASSERT_TRUE(ota::parseOTAImageHeader(good, header, &payloadStart).ok());
  EXPECT_EQ(header.vendorId, 0xFFF1);
  EXPECT_EQ(header.softwareVersionString, "3.0");
  EXPECT_EQ(header.payloadSize, 300u);
  EXPECT_EQ(header.minApplicableVersion, std::optional<uint32_t>(1));
  // The payload start must leave exactly the 300 payload bytes, which ties the reported offset to
  // the real layout.
  EXPECT_EQ(good.size() - payloadStart, 300u);
  EXPECT_TRUE(ota::verifyOTAImage(good));

  struct Row {
    const char* what;
    std::function<void(Bytes&)> damage;
    uint32_t code;  // 0: parses, but the image does not verify
  };
  // The fixed prefix is 16 bytes: the identifier at 0, the total size at 4 and the header size at
  // 12. So 10 bytes end inside the prefix, while 30 get past it and end in the header. The last
  // row leaves the header intact, and only the digest over the payload shows the damage.
  const Row rows[] = {
      {"shorter than the prefix", [](Bytes& b) { b.resize(10); }, errors::kBufferTooSmall},
      {"ends inside the header", [](Bytes& b) { b.resize(30); }, errors::kBufferTooSmall},
      {"another file identifier", [](Bytes& b) { b[0] ^= 1; }, errors::kInvalidArgument},
      {"a total size that does not add up", [](Bytes& b) { b[4] ^= 1; }, errors::kInvalidArgument},
      {"a header size of 0", [](Bytes& b) { b[12] = b[13] = b[14] = b[15] = 0; }, errors::kInvalidArgument},
      {"a payload byte changed", [](Bytes& b) { b.back() ^= 1; }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes damaged = good;
    row.damage(damaged);
    EXPECT_EQ(ota::parseOTAImageHeader(damaged, header).code(), row.code);
    EXPECT_FALSE(ota::verifyOTAImage(damaged));
  }
  // The header was last filled by the row that still parses. The version string is now longer than
  // the encoder allows.
  header.softwareVersionString = std::string(65, 'v');
  Bytes out;
  EXPECT_EQ(ota::encodeOTAImage(header, {}, out).code(), errors::kInvalidArgument);
}

TEST(BdxMessages, RoundTripWithWideOffsetsAndRefuseShortPayloads) {
  bdx::TransferInit init;
  init.maxBlockSize = 1024;
  init.startOffset = 0x123456789ull;  // past 32 bits: written 8 bytes wide
  init.fileDesignator = "ota_x";
  bdx::TransferInit back;
  ASSERT_TRUE(bdx::decode(bdx::encode(init), back).ok());
  EXPECT_EQ(back.startOffset, init.startOffset);
  EXPECT_EQ(back.fileDesignator, "ota_x");
  Bytes encoded = bdx::encode(init);
  // Takes the last byte of the designator while its length field still says 5, so the decoder must
  // compare the announced length with what is left.
  encoded.resize(encoded.size() - 1);
  EXPECT_FALSE(bdx::decode(encoded, back).ok()) << "the designator is cut short";

  // The skip count needs 40 bits, so it would lose its upper part if it were cut to 32 on the way.
  bdx::BlockQueryWithSkip skip{3, 0xFFFFFFFFFFull};
  bdx::BlockQueryWithSkip skipBack;
  ASSERT_TRUE(bdx::decode(bdx::encode(skip), skipBack).ok());
  EXPECT_EQ(skipBack.bytesToSkip, skip.bytesToSkip);
  uint32_t counter = 0;
  // A block counter takes 4 bytes, and only 3 are given.
  EXPECT_FALSE(bdx::decodeCounter(Bytes{1, 0, 0}, counter).ok());

  std::string uri, designator;
  uint64_t node = 0;
  ASSERT_TRUE(bdx::makeURI(0xABCDEF, "ota_y", 256, uri).ok());
  // The node id is padded to 16 upper-case hex digits, so this part of the URI has a fixed width.
  EXPECT_EQ(uri, "bdx://0000000000ABCDEF/ota_y");
  ASSERT_TRUE(bdx::parseURI(uri, node, designator).ok());
  EXPECT_EQ(node, 0xABCDEFu);
  EXPECT_EQ(designator, "ota_y");
  // 6 characters for the scheme, 16 for the node, 1 slash and 240 for the designator make 263,
  // over the limit of 256.
  EXPECT_EQ(bdx::makeURI(1, std::string(240, 'd'), 256, uri).code(), errors::kBufferTooSmall);
  EXPECT_EQ(bdx::makeURI(1, "", 256, uri).code(), errors::kInvalidArgument);
  EXPECT_FALSE(bdx::parseURI("http://0000000000ABCDEF/x", node, designator).ok());
}

// The session's events since the last call, as "event" or "send:<type>".
std::string drain(TransferSession& session, milliseconds now) {
  std::string out;
  TransferSession::OutputEvent event;
  // Polls until the session has nothing more to report. Time moves only through the value passed
  // in, so timeouts are tested without waiting.
  for (session.pollOutput(event, now); event.type != Event::kNone; session.pollOutput(event, now)) {
    // Messages to send are shown by their numeric type. In the expectations below, 5 is the
    // accept, 17 a block, 18 the last block and 64 the status report sent on a fault.
    std::string item = event.type == Event::kMsgToSend       ? "send:" + std::to_string(static_cast<int>(event.messageType))
                       : event.type == Event::kInitReceived  ? "init"
                       : event.type == Event::kQueryReceived ? "query"
                       : event.type == Event::kInternalError ? "internal"
                       : event.type == Event::kTransferTimeout ? "timeout"
                       : event.type == Event::kAckEOFReceived  ? "ackEOF"
                                                               : "other";
    out += (out.empty() ? "" : " ") + item;
  }
  return out;
}

class SenderSessionTest : public ::testing::Test {
 protected:
  // The session waits as the sending side, with the receiver setting the pace, blocks of at most
  // 1024 bytes and a timeout of 300 seconds.
  void SetUp() override { ASSERT_TRUE(session.waitForTransfer(bdx::kReceiverDrive, 1024, milliseconds(300000)).ok()); }
  void receive(MessageType type, const Bytes& payload, milliseconds now = milliseconds(0)) {
    session.handleMessageReceived(type, payload, now);
  }
  Bytes init(uint8_t control = bdx::kReceiverDrive, uint8_t version = bdx::kProtocolVersion) {
    bdx::TransferInit i;
    // One byte carries both the drive flags and, in its low bits, the protocol version, so a test
    // can vary either of them.
    i.transferControl = control | version;
    // More than the session's own 1024, so the negotiation has something to cap.
    i.maxBlockSize = 4096;
    i.fileDesignator = "f";
    return bdx::encode(i);
  }
  TransferSession session;
};

TEST_F(SenderSessionTest, ATransferRunsFromInitToTheLastAcknowledgementInBlocksOfAtMostTheMaximum) {
  receive(MessageType::kReceiveInit, init());
  EXPECT_EQ(drain(session, milliseconds(0)), "init");
  ASSERT_TRUE(session.acceptTransfer(bdx::kReceiverDrive, 4096, 0).ok());
  EXPECT_EQ(session.transferBlockSize(), 1024) << "capped at the session's maximum";
  EXPECT_EQ(drain(session, milliseconds(0)), "send:5");
  // The receiver drives, so a block may only answer a query. Accepting the transfer is not enough.
  EXPECT_EQ(session.prepareBlock(Bytes(10), false).code(), errors::kIncorrectState) << "no query waits";
  receive(MessageType::kBlockQuery, bdx::encodeCounter(0));
  EXPECT_EQ(drain(session, milliseconds(0)), "query");
  // One byte over the agreed size is refused without using up the query, so the next call can
  // still answer it.
  EXPECT_EQ(session.prepareBlock(Bytes(1025), false).code(), errors::kInvalidArgument);
  ASSERT_TRUE(session.prepareBlock(Bytes(1024), false).ok());
  receive(MessageType::kBlockQuery, bdx::encodeCounter(1));
  ASSERT_TRUE(session.prepareBlock(Bytes(5), true).ok());
  // Acknowledges counter 1, the number of the last block, which completes the transfer.
  receive(MessageType::kBlockAckEOF, bdx::encodeCounter(1));
  // Nothing was drained since the first query, so this also checks that events come out in the
  // order they arose, with sent blocks and received messages interleaved.
  EXPECT_EQ(drain(session, milliseconds(0)), "send:17 query send:18 ackEOF");
}

TEST_F(SenderSessionTest, TheAcceptCarriesTheHighestVersionBothSidesSpeak) {
  // The accepted version is the lower of the two: a peer proposing 0 gets 0, and one proposing
  // 0x0F gets this side's own version.
  for (const auto& [proposed, accepted] : {std::pair<uint8_t, uint8_t>{0, 0}, {bdx::kProtocolVersion, bdx::kProtocolVersion},
                                           {0x0F, bdx::kProtocolVersion}}) {
    SCOPED_TRACE(static_cast<int>(proposed));
    // SetUp has already put the session into waiting, and each round needs a fresh one, so it is
    // reset and armed again.
    session.reset();
    ASSERT_TRUE(session.waitForTransfer(bdx::kReceiverDrive, 1024, milliseconds(300000)).ok());
    receive(MessageType::kReceiveInit, init(bdx::kReceiverDrive, proposed));
    EXPECT_EQ(drain(session, milliseconds(0)), "init");
    ASSERT_TRUE(session.acceptTransfer(bdx::kReceiverDrive, 1024, 0).ok());
    TransferSession::OutputEvent event;
    session.pollOutput(event, milliseconds(0));
    ASSERT_EQ(event.messageType, MessageType::kReceiveAccept);
    bdx::TransferAccept accept;
    ASSERT_TRUE(bdx::decode(event.message, accept).ok());
    // The accept packs drive mode and version into one byte just as the init does, so both are
    // compared together.
    EXPECT_EQ(accept.transferControl, bdx::kReceiverDrive | accepted);
  }
}

TEST_F(SenderSessionTest, ProtocolFaultsAbortWithAStatusReportAndSilenceTimesOutOnlyAfterTheInit) {
  struct Row {
    const char* what;
    std::function<void()> act;
    std::string events;
  };
  // A fault gives two events: the report for the peer, then the internal error for the local
  // caller. The init row at 10 ms is drained at 300010 ms, exactly 300000 ms later, so the timeout
  // already fires when the limit is reached.
  const Row rows[] = {
      {"a block query before any init", [&] { receive(MessageType::kBlockQuery, bdx::encodeCounter(0)); },
       "send:64 internal"},
      {"a sender-driven init", [&] { receive(MessageType::kReceiveInit, init(bdx::kSenderDrive)); }, "send:64 internal"},
      {"an init that does not decode", [&] { receive(MessageType::kReceiveInit, Bytes{0x20}); }, "send:64 internal"},
      {"a query with the wrong counter",
       [&] {
         receive(MessageType::kReceiveInit, init());
         session.acceptTransfer(bdx::kReceiverDrive, 1024, 0);
         // The first query after the accept must carry counter 0, so 4 is out of sequence. The
         // init and accept events raised before the fault are still delivered ahead of it.
         receive(MessageType::kBlockQuery, bdx::encodeCounter(4));
       },
       "init send:5 send:64 internal"},
      {"silence before the init never times out", [&] { drain(session, milliseconds(900000)); }, ""},
      {"silence after the init times out", [&] { receive(MessageType::kReceiveInit, init(), milliseconds(10)); },
       "init timeout"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Some rows end the session with a fault, so each one starts from a reset session that is
    // waiting again.
    session.reset();
    ASSERT_TRUE(session.waitForTransfer(bdx::kReceiverDrive, 1024, milliseconds(300000)).ok());
    row.act();
    EXPECT_EQ(drain(session, milliseconds(300010)), row.events);
  }
}

}  // namespace
}  // namespace matter
