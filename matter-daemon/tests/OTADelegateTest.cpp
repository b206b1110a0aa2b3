// The OTA notifications as the peer receives them: one indication each, sent through a manager
// over a recording transport.

#include "matter-daemon/OTADelegate.h"

#include <gtest/gtest.h>
#include <pb_decode.h>

#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/rpc/ResponseHandler.h"
#include "matter-daemon/rpc/tests/TestSupport.h"
#include "matter-daemon/proto/OpenEnum.h"

namespace matterd {
namespace {

using rpc::test::Bytes;

// Stands in for the socket: it copies each frame, so the caller's buffer may go away after the
// call, and answers with a result the test can set. A frame is recorded even when that result is a
// failure.
class RecordingTransport final : public rpc::RpcTransport {
 public:
  rpc::RpcResult send(const std::uint8_t* bytes, std::size_t length) override {
    frames.emplace_back(bytes, bytes + length);
    return result;
  }
  std::vector<Bytes> frames;
  rpc::RpcResult result = rpc::result::ok;
};

class OTADelegateTest : public ::testing::Test {
 protected:
  // Connects the service to the manager, which gives the delegate's notifications their way to the
  // recording transport.
  void SetUp() override { service.setManager(manager); }

  // The one frame sent since the last call: (method id, payload).
  std::pair<std::uint32_t, Bytes> sent() {
    // Demands exactly one frame and then clears the list, so a test calls this once after each
    // notification. With no frame it returns method 0 and an empty payload rather than reading the
    // front of an empty vector.
    EXPECT_EQ(transport.frames.size(), 1u);
    if (transport.frames.empty()) return {0, {}};
    const rpc::test::DecodedEnvelope decoded = rpc::test::decodeFrame(transport.frames.front());
    transport.frames.clear();
    EXPECT_EQ(decoded.envelope.service_id, 3u);
    return {decoded.envelope.method_id, decoded.payload};
  }

  template <typename Message>
  Message decode(const Bytes& payload, const pb_msgdesc_t* fields) {
    // The payload carries no length prefix of its own, since the envelope has already delimited
    // it; decoding runs to the end of the buffer.
    Message message{};
    pb_istream_t stream = pb_istream_from_buffer(payload.data(), payload.size());
    EXPECT_TRUE(pb_decode(&stream, fields, &message));
    return message;
  }

  ::platform::logging::LogCapture capture;
  // Declaration order matters: the manager is built from the transport and the responses, and the
  // delegate from the service, so each must come after what it refers to.
  RecordingTransport transport;
  rpc::ResponseHandler responses;
  rpc::Manager manager{transport, responses};
  NorvoMatterService service;
  OTADelegate delegate{service};
};

TEST_F(OTADelegateTest, AQueryCarriesItsFirstEightProtocolsAndWarnsOfTheRest) {
  // Ten protocols are given, 0 to 4 twice. The first eight are 0, 1, 2, 3, 4, 0, 1, 2, so index 7
  // holds 2, and the 3 and 4 left over each get a warning.
  unified::OTAQueryImageInfo query{0xFFF1, 0x8001, 7, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}, 3, std::nullopt};
  EXPECT_EQ(delegate.NotifyQueryImage(0x55, query), 0u);
  auto [method, payload] = sent();
  EXPECT_EQ(method, 20u);
  const auto indication = decode<NorvoMatter_QueryImageIndication>(payload, NorvoMatter_QueryImageIndication_fields);
  EXPECT_EQ(indication.node_id, 0x55u);
  EXPECT_EQ(indication.software_version, 7u);
  ASSERT_EQ(indication.protocols_supported_count, 8u);
  EXPECT_EQ(openEnumValue(indication.protocols_supported[7]), 2);
  EXPECT_TRUE(indication.has_hardware_version);
  // An optional value the query lacks must stay marked absent in the message, not be sent as
  // false.
  EXPECT_FALSE(indication.has_requestor_can_consent);
  EXPECT_TRUE(capture.containsLine(
      "[info - OTA] [N: 0x55] NotifyQueryImage(vendorId: 0xfff1, productId: 0x8001, softwareVersion: 0x00000007)"));
  EXPECT_TRUE(capture.containsLine("[warn - OTA] [N: 0x55]   Ignoring extra supported protocol: 0x03"));
  EXPECT_TRUE(capture.containsLine("[warn - OTA] [N: 0x55]   Ignoring extra supported protocol: 0x04"));
}

TEST_F(OTADelegateTest, EachUpdateEventIsIndication21WithItsKindAndTheSendsResult) {
  // The token bytes 0xAB and 0x01 appear in the log as AB01, upper case without separators.
  const unified::OTAUpdateInfo update{{0xAB, 0x01}, 2};
  struct Row {
    const char* what;
    // The four notifications take different arguments, so each row wraps its call to let one loop
    // run them all.
    std::function<std::uint32_t()> notify;
    int kind;
    const char* line;
  };
  const Row rows[] = {
      {"query failure", [&] { return delegate.NotifyOTAQueryImageFailure(0x55, 2); }, 0,
       "[info - OTA] [N: 0x55] NotifyOTAQueryImageFailure(status: 0x02)"},
      {"apply update", [&] { return delegate.NotifyApplyUpdate(0x55, update); }, 1,
       "[info - OTA] [N: 0x55] NotifyApplyUpdate(newVersion: 0x00000002, updateToken: AB01)"},
      {"update applied", [&] { return delegate.NotifyUpdateApplied(0x55, update); }, 2,
       "[info - OTA] [N: 0x55] NotifyUpdateApplied(softwareVersion: 0x00000002, updateToken: AB01)"},
      {"transfer failure", [&] { return delegate.NotifyBdxTransferFailure(0x55, 0x32); }, 3,
       "[error - OTA] [N: 0x55] NotifyBdxTransferFailure(err: 0x0032)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.notify(), 0u);
    auto [method, payload] = sent();
    // All four events share one method id; only the kind, 0 to 3, tells the peer which one
    // happened.
    EXPECT_EQ(method, 21u);
    const auto event = decode<NorvoMatter_OtaEventIndication>(payload, NorvoMatter_OtaEventIndication_fields);
    EXPECT_EQ(event.node_id, 0x55u);
    EXPECT_EQ(event.kind, row.kind);
    EXPECT_TRUE(capture.containsLine(row.line));
  }
  // From here the transport refuses each send, and the delegate must hand that code back to its
  // caller unchanged.
  transport.result = rpc::result::transportFailed;
  EXPECT_EQ(delegate.NotifyBdxTransferFailure(0, 0xAC), rpc::result::transportFailed);
}

}  // namespace
}  // namespace matterd
