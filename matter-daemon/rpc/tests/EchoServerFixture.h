#pragma once
// The library wired as the test server is: transport, manager and echo service, with the
// transport's loop on a thread of its own, a temporary socket path and a log capture.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "matter-daemon/rpc/tests/TestSupport.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/rpc/ResponseHandler.h"
#include "matter-daemon/rpc/UnixTransport.h"
#include "matter-daemon/rpc/test-server/EchoService.h"

namespace rpc::test {

class EchoServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(manager.registerService(echo), 0U);
    transport.setPath(socketPath());
    transport.setManager(manager);
    ASSERT_EQ(transport.listen(), result::ok);
    loop = std::async(std::launch::async, [this] { return transport.run(); });
  }

  void TearDown() override {
    transport.close();
    if (loop.valid()) {
      ASSERT_EQ(loop.wait_for(5s), std::future_status::ready) << "run did not end after close";
      EXPECT_EQ(loop.get(), result::ok);
    }
  }

  std::string socketPath() const { return dir.path() + "/rpc.sock"; }

  // Sends a request to the echo method and expects the same payload back with its message id.
  void expectEcho(RawPeer& peer, std::uint32_t messageId, const Bytes& payload) {
    peer.write(requestFrame(messageId, 2, 1, payload));
    expectEchoAnswer(peer, messageId, payload);
  }

  void expectEchoAnswer(RawPeer& peer, std::uint32_t messageId, const Bytes& payload) {
    const auto frame = peer.readFrame();
    ASSERT_TRUE(frame.has_value()) << "no answer to message " << messageId;
    const DecodedEnvelope answer = decodeFrame(*frame);
    EXPECT_EQ(answer.envelope.type, 2U);
    EXPECT_EQ(answer.envelope.message_id, messageId);
    EXPECT_FALSE(answer.envelope.has_error);
    EXPECT_EQ(answer.payload, payload);
  }

  LogCapture log;
  TempDir dir;
  UnixTransport transport;
  ResponseHandler responses;
  Manager manager{transport, responses};
  testserver::EchoService echo;
  std::future<RpcResult> loop;
};

}  // namespace rpc::test
