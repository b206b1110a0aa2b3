/*
 * Tests the router and the service layers beneath it without a network: encoded request messages
 * go in, encoded responses or a status come out. Each call runs the dispatch coroutine on a fresh
 * io_context in the test thread, so it is finished when the helper returns. The recording service
 * gives fixed answers and lists its calls, which shows whether a request got as far as the
 * service.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "protocol/tests/RecordingService.h"
#include "protocol/MethodRouter.h"

namespace {

using protocol::EncodedRequest;
using protocol::EncodedResponse;
using protocol::testing::RecordingService;

// The response is filled only when the status is OK; after an error it is empty.
struct Outcome {
  grpc::Status status;
  EncodedResponse response;
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override { service->registerMethods(router); }

  Outcome call(const std::string& path, EncodedRequest request) {
    boost::asio::io_context io;
    protocol::CallContext context{path, "test"};
    // co_spawn only queues the coroutine; nothing runs until io.run(), which returns once no work
    // is left. The future is then ready, so get() gives the response or rethrows what the
    // coroutine threw. The operations take the context by reference, so it has to outlive the run.
    auto future = boost::asio::co_spawn(io, router.dispatch(path, std::move(request), context),
                                        boost::asio::use_future);
    io.run();
    try {
      return {grpc::Status::OK, future.get()};
    } catch (...) {
      // An exception becomes a status here, so the tests compare codes and texts instead of
      // catching.
      return {protocol::statusForError(std::current_exception()), {}};
    }
  }

  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  protocol::MethodRouter router;
};

TEST_F(RouterTest, RegistersTheFivePathsInOrder) {
  const std::vector<std::string> expected{"/VMAgent/GetIPAddress", "/VMAgent/GetMemoryUsage",
                                          "/VMAgent/ControlService", "/VMAgent/GetServiceStatus",
                                          "/VMAgent/CheckHealth"};
  EXPECT_EQ(expected, router.paths());
}

TEST_F(RouterTest, AnswersEachPathWithTheEncodedResponseAndNoMetadata) {
  ControlServiceRequest control;
  control.set_service_name("norvo-vesk");
  GetServiceStatusRequest status;
  status.set_service_name("norvo-vesk");
  CheckHealthRequest health;
  health.set_url("http://localhost:4859");
  GetIPAddressResponse ip;
  ip.set_ip_address("10.0.0.5");
  GetMemoryUsageResponse memory;
  memory.mutable_system()->set_total_bytes(1024);
  ControlServiceResponse controlled;
  controlled.set_success(true);
  GetServiceStatusResponse active;
  active.set_status("active");
  CheckHealthResponse healthy;
  healthy.set_status_code(204);

  struct Row {
    std::string path;
    std::string request;
    std::string response;
    std::string call;
  } rows[] = {
      {"/VMAgent/GetIPAddress", "", ip.SerializeAsString(), "getIPAddress"},
      {"/VMAgent/GetMemoryUsage", "", memory.SerializeAsString(), "getMemoryUsage"},
      {"/VMAgent/ControlService", control.SerializeAsString(), controlled.SerializeAsString(),
       "controlService norvo-vesk"},
      {"/VMAgent/GetServiceStatus", status.SerializeAsString(), active.SerializeAsString(),
       "getServiceStatus norvo-vesk"},
      {"/VMAgent/CheckHealth", health.SerializeAsString(), healthy.SerializeAsString(),
       "checkHealth http://localhost:4859"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Cleared for each row so that the last check below sees this row's call alone.
    service->calls.clear();
    // The x-request metadata is sent to show that it does not come back in the response.
    const Outcome outcome = call(row.path, {{{"x-request", "1"}}, {row.request}});
    ASSERT_TRUE(outcome.status.ok()) << outcome.status.error_message();
    EXPECT_EQ(std::vector<std::string>{row.response}, outcome.response.messages);
    EXPECT_TRUE(outcome.response.initialMetadata.empty());
    EXPECT_TRUE(outcome.response.trailingMetadata.empty());
    EXPECT_EQ(std::vector<std::string>{row.call}, service->calls);
  }
}

TEST_F(RouterTest, RefusedCallsNeverReachTheService) {
  // An empty list sends no message, while a list with one "" sends a message of zero length, which
  // is a valid encoding. Both bodies of the second row therefore decode, and only their number is
  // refused. In the last two rows 0A 05 announces five bytes that never come, and FF cannot occur
  // in UTF-8.
  struct Row {
    const char* what;
    std::string path;
    std::vector<std::string> messages;
    grpc::StatusCode code;
    std::string message;
  } rows[] = {
      {"no request message", "/VMAgent/GetIPAddress", {}, grpc::StatusCode::INTERNAL, "Empty stream."},
      {"two request messages", "/VMAgent/CheckHealth", {"", ""}, grpc::StatusCode::INTERNAL,
       "Too many messages."},
      {"unknown method", "/VMAgent/Reboot", {""}, grpc::StatusCode::UNIMPLEMENTED,
       "Requested RPC isn't implemented by this server."},
      {"unknown service", "/Other/GetIPAddress", {""}, grpc::StatusCode::UNIMPLEMENTED,
       "Requested RPC isn't implemented by this server."},
      {"undecodable body", "/VMAgent/CheckHealth", {"\x0A\x05"}, grpc::StatusCode::INTERNAL,
       protocol::kUndecodableRequestMessage},
      {"invalid UTF-8", "/VMAgent/CheckHealth", {"\x0A\x01\xFF"}, grpc::StatusCode::INTERNAL,
       protocol::kUndecodableRequestMessage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome outcome = call(row.path, {{}, row.messages});
    EXPECT_EQ(row.code, outcome.status.error_code());
    EXPECT_EQ(row.message, outcome.status.error_message());
  }
  // The list is not cleared between rows, so this one check covers them all.
  EXPECT_TRUE(service->calls.empty());
}

TEST_F(RouterTest, ErrorsOfTheServicePassThrough) {
  service->failWith = [] { throw protocol::RpcError(grpc::StatusCode::NOT_FOUND, "no such unit"); };
  Outcome outcome = call("/VMAgent/GetIPAddress", {{}, {""}});
  EXPECT_EQ(grpc::StatusCode::NOT_FOUND, outcome.status.error_code());
  EXPECT_EQ("no such unit", outcome.status.error_message());

  // Unlike an RpcError, another exception does not carry its text to the caller: "disk on fire" is
  // replaced by the fixed UNKNOWN message.
  service->failWith = [] { throw std::runtime_error("disk on fire"); };
  outcome = call("/VMAgent/GetIPAddress", {{}, {""}});
  EXPECT_EQ(grpc::StatusCode::UNKNOWN, outcome.status.error_code());
  EXPECT_EQ("Service method threw an unknown error.", outcome.status.error_message());
}

}  // namespace
