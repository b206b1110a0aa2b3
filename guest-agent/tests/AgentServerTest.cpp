/*
 * Runs the agent server on a real unix socket in a temporary folder. The first test serves from a
 * second thread, makes one gRPC call as a client, then stops the server and joins the thread. The
 * second lets the listener fail and expects the exception to come out of run().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "guest-agent/tests/TempTree.h"
#include "guest-agent/AgentLog.h"
#include "guest-agent/AgentServer.h"
#include "guest-agent/NorvoVeskGuestAgentService.h"
#include "guest-agent/UnixSocketListener.h"
#include "platform/logging/LogCapture.h"
#include "protocol/vm_agent.grpc.pb.h"

namespace {

using guest_agent::testing::TempTree;

TEST(AgentServerTest, ServesOnItsListenerUntilAskedToStop) {
  // Declared first so that it is destroyed last: the listener still has a socket file in this
  // folder to remove.
  TempTree tree;
  platform::logging::LogCapture log;
  const auto sink = log.sink();
  const std::string socketPath = tree.path("agent.sock").string();
  guest_agent::UnixSocketListener listener(socketPath);
  guest_agent::AgentServer server(
      std::make_shared<guest_agent::NorvoVeskGuestAgentService>(
          guest_agent::SystemctlRunner(guest_agent::testing::fakeSystemctl(tree, "echo active")), sink),
      guest_agent::makeAgentLogger(guest_agent::kAgentLoggerLabel, sink));
  std::thread serving([&] { server.run(listener); });

  auto stub = ::VMAgent::NewStub(
      grpc::CreateChannel("unix:" + socketPath, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  // The call may start before the server thread has bound its socket; it then waits for the
  // connection, for at most the 10 seconds of the deadline.
  context.set_wait_for_ready(true);
  GetServiceStatusRequest request;
  request.set_service_name("norvo-vesk");
  GetServiceStatusResponse response;
  const grpc::Status status = stub->GetServiceStatus(&context, request, &response);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_TRUE(response.is_active());

  // run() returns only after this request, so it must come before the join. The checks above are
  // EXPECT, not ASSERT, because leaving early would destroy a joinable thread and end the process.
  server.requestStop();
  serving.join();
  EXPECT_NE(std::string::npos, log.text().find("Starting gRPC server on unix socket " + socketPath));
}

TEST(AgentServerTest, ListenerFailureIsThrownAfterTheStartLine) {
  TempTree tree;
  platform::logging::LogCapture log;
  const auto sink = log.sink();
  guest_agent::UnixSocketListener listener(tree.path("missing/agent.sock").string());
  guest_agent::AgentServer server(
      std::make_shared<guest_agent::NorvoVeskGuestAgentService>(guest_agent::SystemctlRunner(), sink),
      guest_agent::makeAgentLogger(guest_agent::kAgentLoggerLabel, sink));
  // Called on the test's own thread, where the exception can be caught; the socket's parent folder
  // is never created.
  EXPECT_THROW(server.run(listener), std::system_error);
  EXPECT_NE(std::string::npos, log.text().find("Starting gRPC server on unix socket "));
}

}  // namespace
