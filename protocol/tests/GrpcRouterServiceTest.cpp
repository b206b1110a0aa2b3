/*
 * Serves a RecordingService through GrpcRouterService on a real gRPC server and checks what a
 * generated client gets back. The fixture puts the service's methods on a router behind a generic
 * callback service and runs the operations on one io_context thread. A second fixture lowers the
 * request byte budget, so that two calls in progress together exceed it. The server depends on the
 * executor and is taken down before it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <grpcpp/grpcpp.h>

#include "protocol/tests/RecordingService.h"
#include "protocol/GrpcRouterService.h"
#include "protocol/vm_agent.grpc.pb.h"

namespace {

// A real gRPC server on a unix socket whose calls run on one executor thread, called through
// the generated client stub.
class GrpcRouterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service->registerMethods(router);
    socketPath = std::filesystem::temp_directory_path() /
                 ("norvo-router-" + std::to_string(::getpid()) + ".sock");
    // requestBytesInFlight() is virtual and gives a derived fixture's value here because SetUp
    // runs after construction; in a constructor the base's value would be used.
    routerService = std::make_unique<protocol::GrpcRouterService>(router, io.get_executor(),
                                                                  requestBytesInFlight());
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socketPath.string(), grpc::InsecureServerCredentials());
    builder.RegisterCallbackGenericService(routerService.get());
    server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    executorThread = std::thread([this] { io.run(); });
    stub = ::VMAgent::NewStub(
        grpc::CreateChannel("unix:" + socketPath.string(), grpc::InsecureChannelCredentials()));
  }

  virtual std::size_t requestBytesInFlight() const { return std::numeric_limits<std::size_t>::max(); }

  void TearDown() override {
    // Shutdown without a deadline waits for the calls in progress, and those need the executor
    // thread, so it comes before the work guard is dropped. Only then can io.run() run out of work
    // and return, which the join waits for.
    server->Shutdown();
    work.reset();
    executorThread.join();
    std::filesystem::remove(socketPath);
  }

  std::shared_ptr<protocol::testing::RecordingService> service =
      std::make_shared<protocol::testing::RecordingService>();
  protocol::MethodRouter router;
  boost::asio::io_context io;
  // Keeps io.run() from returning while no call is pending, such as before the first one.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Declared before server, so it is destroyed after the server that was given its bare pointer.
  std::unique_ptr<protocol::GrpcRouterService> routerService;
  std::filesystem::path socketPath;
  std::unique_ptr<grpc::Server> server;
  std::thread executorThread;
  std::unique_ptr<::VMAgent::Stub> stub;
};

TEST_F(GrpcRouterServiceTest, GeneratedClientReachesTheService) {
  grpc::ClientContext context;
  context.AddMetadata("x-trace", "1");
  GetIPAddressResponse response;
  const grpc::Status status = stub->GetIPAddress(&context, google::protobuf::Empty(), &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ("10.0.0.5", response.ip_address());
  // SimpleShape answers with empty metadata, and the request's x-trace entry is not echoed.
  EXPECT_TRUE(context.GetServerInitialMetadata().empty());

  grpc::ClientContext healthContext;
  CheckHealthRequest request;
  request.set_url("http://localhost:4859");
  CheckHealthResponse health;
  ASSERT_TRUE(stub->CheckHealth(&healthContext, request, &health).ok());
  EXPECT_EQ(204, health.status_code());
}

TEST_F(GrpcRouterServiceTest, ServiceErrorsBecomeTheCallsStatus) {
  // Not an RpcError, so the client sees UNKNOWN and a fixed text in place of "boom".
  service->failWith = [] { throw std::logic_error("boom"); };
  grpc::ClientContext context;
  GetIPAddressResponse response;
  const grpc::Status status = stub->GetIPAddress(&context, google::protobuf::Empty(), &response);
  EXPECT_EQ(grpc::StatusCode::UNKNOWN, status.error_code());
  EXPECT_EQ("Service method threw an unknown error.", status.error_message());
}

// The same server whose calls in progress may hold 100 request bytes together.
class GrpcRouterServiceBudgetTest : public GrpcRouterServiceTest {
 protected:
  // One request of 62 bytes fits; two need 124 and do not.
  std::size_t requestBytesInFlight() const override { return 100; }

  std::unique_ptr<grpc::ClientContext> contextWithDeadline() {
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    return context;
  }
};

TEST_F(GrpcRouterServiceBudgetTest, ACallWhoseRequestDoesNotFitBesideThoseInProgressIsRefused) {
  // The executor is held, so both calls stay in progress once read; their requests (62 bytes
  // each) do not fit in 100 together, whichever is read first.
  std::promise<void> release;
  boost::asio::post(io, [held = release.get_future().share()] { held.wait(); });
  CheckHealthRequest request;
  // The URL has 22 + 38 = 60 characters; a tag byte and a length byte make the message 62 bytes.
  request.set_url("http://localhost:4859/" + std::string(38, 'a'));
  ASSERT_EQ(62u, request.ByteSizeLong());
  struct Call {
    std::unique_ptr<grpc::ClientContext> context;
    CheckHealthResponse response;
    grpc::Status status;
    std::promise<void> done;
    std::future<void> answered = done.get_future();
  } calls[2];
  for (Call& call : calls) {
    call.context = contextWithDeadline();
    stub->async()->CheckHealth(call.context.get(), &request, &call.response, [&call](grpc::Status status) {
      // The status is stored before the promise is set, so the test thread can read it once the
      // future is ready.
      call.status = std::move(status);
      call.done.set_value();
    });
  }
  // The refused call is answered while the executor is still held (-1: neither within 30 s).
  const auto answeredFirst = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 2; ++i) {
        if (calls[i].answered.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return i;
      }
    }
    return -1;
  };
  const int refused = answeredFirst();
  if (refused < 0) release.set_value();
  ASSERT_GE(refused, 0) << "neither call was refused";
  EXPECT_EQ(grpc::StatusCode::RESOURCE_EXHAUSTED, calls[refused].status.error_code());
  EXPECT_EQ("Too many request bytes are in progress; try again later.", calls[refused].status.error_message());
  release.set_value();
  // The other call is 1 - refused: 1 for 0, and 0 for 1. This wait has no limit of its own; the
  // call's deadline ends it.
  calls[1 - refused].answered.wait();
  EXPECT_TRUE(calls[1 - refused].status.ok()) << calls[1 - refused].status.error_message();

  // The answered call gave its bytes back before its answer went out: the next one fits.
  const auto context = contextWithDeadline();
  // Were the earlier 62 bytes still counted, this request would bring the total to 124 and be
  // refused.
  CheckHealthResponse response;
  EXPECT_TRUE(stub->CheckHealth(context.get(), request, &response).ok());
}

}  // namespace
