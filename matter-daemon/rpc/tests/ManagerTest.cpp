// The manager's dispatch, its RPC-layer answers and its encoding, against a transport that keeps
// what it is given. Answers are compared with the golden frames of the socket protocol.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/tests/TestSupport.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/rpc/ResponseHandler.h"
#include "matter-daemon/rpc/Service.h"
#include "matter-daemon/proto/OpenEnum.h"

namespace rpc::test {
namespace {

// The stage is passed as a plain number and stored through setOpenEnum, since C++ does not convert
// an integer to an enum field implicitly.
NorvoMatter_PairingStatusIndication pairingStatus(std::uint64_t pairingId, std::uint32_t stage,
                                                  std::uint32_t status) {
  NorvoMatter_PairingStatusIndication indication = NorvoMatter_PairingStatusIndication_init_zero;
  indication.pairing_id = pairingId;
  matterd::setOpenEnum(indication.stage, static_cast<std::int32_t>(stage));
  indication.status = status;
  return indication;
}

// Stands in for the socket: send copies the bytes at once, so a frame can still be compared
// whatever the caller does with its buffer afterwards.
class RecordingTransport final : public RpcTransport {
 public:
  RpcResult send(const std::uint8_t* bytes, std::size_t length) override {
    frames.emplace_back(bytes, bytes + length);
    return sendResult;
  }
  std::vector<Bytes> frames;
  // Returned by the next send. The frame is recorded even when this is a failure, so a recorded
  // frame does not mean that the sender saw success.
  RpcResult sendResult = result::ok;
};

// A service whose one method (1) returns a chosen result and remembers what it was given.
class ProbeService final : public Service<ProbeService, 1> {
 public:
  // The constructor fills the one slot of the method table, so any further registerMethod finds it
  // full. A non-zero initResult makes init fail, and registerService with it.
  explicit ProbeService(std::uint32_t id, RpcResult initResult = 0)
      : Service(id), initResult_(initResult) {
    registerMethod(1, &ProbeService::probe);
  }
  RpcResult init() override { return initResult_; }

  // Returned by probe. Zero takes the request, which leaves the answer to the handler; with
  // anything else the manager answers a request with an error, but only logs a failed indication.
  RpcResult answer = 0;
  std::vector<RpcHeader> headers;
  std::vector<Bytes> payloads;

 private:
  // Records before returning, so calls that fail are counted too. The payload is copied because
  // the span only views bytes owned by the caller.
  RpcResult probe(std::span<const std::uint8_t> payload, const RpcHeader& header) {
    headers.push_back(header);
    payloads.emplace_back(payload.begin(), payload.end());
    return answer;
  }
  RpcResult initResult_;
};

// The manager is built from references to transport and responses, so both must be declared before
// it. The registered service has id 2, the one that most frames here address.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(manager.registerService(service), 0U); }

  // Takes a whole frame with its length prefix. Dispatch happens within the call, so tests can
  // check headers, frames and log lines straight after it.
  void receive(const Bytes& frame) { manager.onData(frame.data(), frame.size()); }

  LogCapture log;
  RecordingTransport transport;
  ResponseHandler responses;
  Manager manager{transport, responses};
  ProbeService service{2};
};

// Each row must produce exactly one error frame. The captured log is not cleared between rows, so
// every row needs a log line of its own; otherwise an earlier row could satisfy the check. Only
// the third row reaches probe, so only there does handlerResult matter.
TEST_F(ManagerTest, RefusedRequestsAreAnsweredByTheRpcLayer) {
  struct Case {
    const char* what;
    const char* request;
    RpcResult handlerResult;
    const char* answer;
    const char* logLine;
  };
  const Case cases[] = {
      {"unknown service", "request_service_7", 0, "error_service_not_found",
       "[error - Manager] Service not found: 7"},
      {"unknown method", "request_method_5", 0, "error_method_not_found",
       "[warn - Service] Method 5 not found on 2"},
      {"undecodable method message", "request_echo", 4, "error_invalid_request",
       "[error - Manager] Error while handling request to service 2 and method (1): 4"},
      {"invalid message type", "request_type_5", 0, "error_invalid_message_type",
       "[error - Manager] Invalid message type for 7, got: 5"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    transport.frames.clear();
    service.answer = row.handlerResult;
    receive(goldenFrame(row.request));
    ASSERT_EQ(transport.frames.size(), 1U);
    EXPECT_EQ(toHex(transport.frames[0]), toHex(goldenFrame(row.answer)));
    EXPECT_TRUE(log.containsText(row.logLine));
  }
}

// The handler gets a header already turned into that of the answer: type 2 (response) with the
// request's message id 7. That is why it can hand the header to sendBytes unchanged.
TEST_F(ManagerTest, TakenRequestReachesItsServiceWithTheAnswerHeader) {
  receive(goldenFrame("request_echo"));
  EXPECT_TRUE(transport.frames.empty()) << "a taken request is answered by its handler";
  ASSERT_EQ(service.headers.size(), 1U);
  const RpcHeader& header = service.headers[0];
  EXPECT_EQ(header.messageId, 7U);
  EXPECT_EQ(header.serviceId, 2U);
  EXPECT_EQ(header.methodId, 1U);
  EXPECT_EQ(header.type, 2U);
  EXPECT_EQ(service.payloads[0], (Bytes{1, 2, 3}));

  // Its answer, sent as the handler would.
  ASSERT_EQ(manager.sendBytes(header, service.payloads[0]), 0U);
  // at(0) throws if nothing was sent, which fails the test, where [0] would read past an empty
  // vector.
  EXPECT_EQ(toHex(transport.frames.at(0)), toHex(goldenFrame("answer_echo")));
}

// 258 is 0x0102, whose low byte is 2, so the request reaches the service registered as 2.
TEST_F(ManagerTest, ServiceIdsCountByTheirLowByte) {
  receive(requestFrame(1, 258, 1, {}));
  EXPECT_EQ(service.headers.size(), 1U);
}

// The same message id is used twice: first without a handler, which gives code 8 and two log
// lines, then with one added, which receives the payload. The first receive must therefore come
// before add.
TEST_F(ManagerTest, ResponsesFromThePeerAreNeverAnswered) {
  receive(goldenFrame("peer_response"));
  EXPECT_TRUE(transport.frames.empty());
  EXPECT_TRUE(log.containsText("[error - ResponseHandler] No handler found for messageId 9"));
  EXPECT_TRUE(log.containsText("[error - Manager] Error while handling response for message id 9: 8"));

  Bytes seen;
  responses.add(9, [&](std::span<const std::uint8_t> payload) {
    seen.assign(payload.begin(), payload.end());
    return RpcResult{0};
  });
  // Length 9, then type 2, message id 9 and the three payload bytes that the handler must see.
  receive(fromHex("09080210093203aabbcc"));
  EXPECT_EQ(seen, (Bytes{0xaa, 0xbb, 0xcc}));
  EXPECT_TRUE(transport.frames.empty());
}

// Unlike a request, an indication keeps its type 3 in the header given to the handler. Both a
// failing handler and an unknown service end in a log line, with no frame sent.
TEST_F(ManagerTest, IndicationsFromThePeerAreHandledButNeverAnswered) {
  service.answer = 3;
  receive(fromHex("0808031004180220012a"));  // to service 2 (its handler fails)
  receive(fromHex("080803100518092001"));    // to the unregistered service 9
  EXPECT_EQ(service.headers.size(), 1U);
  EXPECT_EQ(service.headers[0].type, 3U);
  EXPECT_TRUE(transport.frames.empty());
  EXPECT_TRUE(log.containsText(
      "[error - Manager] Error while handling indication for service 2 and method 1: 3"));
  EXPECT_TRUE(log.containsText("[error - Manager] Service not found: 9"));
}

TEST_F(ManagerTest, UndecodableEnvelopesAreDroppedUnanswered) {
  // Every row starts with a correct length prefix, so it is the envelope that fails to decode, not
  // the framing. In the second, 80 80 04 is the varint 4 << 14 = 65536, one above the 16-bit
  // maximum.
  const char* frames[] = {
      "03ffffff",      // not a field tag
      "0420808004",    // method id 65536: beyond 16 bits
      "050801100120",  // the method id's value is missing
  };
  for (const char* frame : frames) {
    SCOPED_TRACE(frame);
    // All rows log the same text, so the count taken before shows that this row added its own
    // line, and exactly one.
    const std::size_t before = log.lines().size();
    receive(fromHex(frame));
    ASSERT_EQ(log.lines().size(), before + 1);
    EXPECT_EQ(log.lines().back().text, "[error - Manager] Could not decode message\n");
  }
  EXPECT_TRUE(transport.frames.empty());
  EXPECT_TRUE(service.headers.empty());
}

// Both frames arrive in a single onData call, so the manager has to go on after the first
// envelope's end. Ids 7 and 8 show that they are dispatched in order.
TEST_F(ManagerTest, EveryEnvelopeOfAFrameIsDispatched) {
  Bytes joined = goldenFrame("request_echo");
  const Bytes second = requestFrame(8, 2, 1, {9});
  joined.insert(joined.end(), second.begin(), second.end());
  receive(joined);
  ASSERT_EQ(service.headers.size(), 2U);
  EXPECT_EQ(service.headers[1].messageId, 8U);
}

TEST_F(ManagerTest, IndicationsCarryIncreasingIdsFromZero) {
  const auto status = pairingStatus(0x1234, 3, 0);
  ASSERT_EQ(manager.indicate(3, 4, NorvoMatter_PairingStatusIndication_fields, &status, 32), 0U);
  ASSERT_EQ(manager.indicate(3, 4, NorvoMatter_PairingStatusIndication_fields, &status, 32), 0U);
  ASSERT_EQ(transport.frames.size(), 2U);
  EXPECT_EQ(toHex(transport.frames[0]), toHex(goldenFrame("indication_pairing_status")));
  EXPECT_EQ(decodeFrame(transport.frames[1]).envelope.message_id, 1U);
  // nextMessageId continues the count used by indicate: after ids 0 and 1 it gives 2.
  EXPECT_EQ(manager.nextMessageId(), 2U);
}

// A message without fields encodes to no bytes, so a maximum payload size of 0 is enough for it.
TEST_F(ManagerTest, EmptySuccessAnswerStillCarriesAPayloadField) {
  const NorvoMatter_Empty empty = NorvoMatter_Empty_init_zero;
  const RpcHeader header{5, 2, 12, 2};
  ASSERT_EQ(manager.send(header, nullptr, NorvoMatter_Empty_fields, &empty, 0), 0U);
  EXPECT_EQ(toHex(transport.frames.at(0)), toHex(goldenFrame("answer_empty")));
}

TEST_F(ManagerTest, SendReportsEachFailure) {
  const RpcHeader header{7, 2, 1, 2};
  // 77 bytes once encoded: more than the envelope's own room.
  NorvoMatter_GetNodeConnectedAddressResponse address =
      NorvoMatter_GetNodeConnectedAddressResponse_init_zero;
  // The last byte stays zero from the initialiser and ends the string.
  std::memset(address.address, 'a', sizeof address.address - 1);
  struct Case {
    const char* what;
    std::size_t maxPayloadSize;
    RpcResult transportResult;
    RpcResult expected;
    const char* logLine;
  };
  // Each row fails at a later step. SIZE_MAX - 1 plus two or more bytes of envelope room would
  // wrap round to a tiny size, yet the result must be 5. A maximum of 0 leaves the 77 bytes too
  // little room, giving 6. A maximum of 77 lets encoding pass, so the transport's own code 1 comes
  // back.
  const Case cases[] = {
      {"no buffer", SIZE_MAX - 1, result::ok, 5,
       "[error - Manager] Sending response message 7 (s: 0, m: 0, e: 0) failed, no memory "
       "available for message"},
      {"payload larger than announced", 0, result::ok, 6,
       "[warn - Manager] Sending response message 7 (s: 0, m: 0, e: 0) failed, encoding failed"},
      {"transport failure", 77, result::transportFailed, 1,
       "[error - Manager] Sending response message 7 (s: 0, m: 0, e: 0) failed, transmit failed: "
       "1"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    transport.sendResult = row.transportResult;
    EXPECT_EQ(manager.send(header, nullptr, NorvoMatter_GetNodeConnectedAddressResponse_fields,
                           &address, row.maxPayloadSize),
              row.expected);
    EXPECT_TRUE(log.containsText(row.logLine));
  }
}

// Uses no fixture, because ManagerTest registers a working service 2 that would take the request.
// After the failed init the same request is answered as for an unknown service.
TEST(ManagerRegistrationTest, ServiceThatFailsToInitialiseStaysOut) {
  LogCapture log;
  RecordingTransport transport;
  ResponseHandler responses;
  Manager manager(transport, responses);
  ProbeService failing(2, 1);
  EXPECT_EQ(manager.registerService(failing), 1U);
  EXPECT_TRUE(log.containsText("[error - Manager] Error initializing service 2, with error code: 1"));
  const Bytes request = goldenFrame("request_echo");
  manager.onData(request.data(), request.size());
  EXPECT_EQ(toHex(transport.frames.at(0)), toHex(goldenFrame("error_service_not_found")));
}

// Ten services fit; the eleventh ends the process. EXPECT_EXIT runs the block in a child process,
// so the test program itself goes on.
TEST(ManagerRegistrationDeathTest, EleventhServiceEndsTheProcessWithStatus5) {
  EXPECT_EXIT(
      {
        RecordingTransport transport;
        ResponseHandler responses;
        Manager manager(transport, responses);
        std::vector<std::unique_ptr<ProbeService>> services;
        for (std::uint32_t id = 1; id <= 11; ++id) {
          // Held by pointer so that each service keeps its address when the vector grows, since
          // registerService takes it by reference.
          services.push_back(std::make_unique<ProbeService>(id));
          manager.registerService(*services.back());
        }
      },
      ::testing::ExitedWithCode(5), "");
}

// The constructor has already used the only slot, so the second registration must exit before the
// null handler could matter.
TEST(ServiceDeathTest, FullMethodTableEndsTheProcessWithStatus5) {
  EXPECT_EXIT(
      {
        ProbeService service(2);
        service.registerMethod(2, nullptr);
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace rpc::test
