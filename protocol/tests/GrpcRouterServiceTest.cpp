/*
 * Drives the server path over a real transport: the generated client stub calls through a unix
 * socket into the generic callback service, which passes calls to the router and on to the
 * recording service. Service coroutines run on the io_context thread while the test thread blocks
 * in the stub. The tests check what a client sees, either decoded answers or a status.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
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
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socketPath.string(), grpc::InsecureServerCredentials());
    builder.RegisterCallbackGenericService(&routerService);
    server = builder.BuildAndStart();
    ASSERT_TRUE(server);
    executorThread = std::thread([this] { io.run(); });
    stub = ::VMAgent::NewStub(
        grpc::CreateChannel("unix:" + socketPath.string(), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    server->Shutdown();
    // Shutdown waits for calls in progress, which need the executor, so the work guard goes only
    // afterwards. Without the reset, run() would not return and the join would hang.
    work.reset();
    executorThread.join();
    std::filesystem::remove(socketPath);
  }

  std::shared_ptr<protocol::testing::RecordingService> service =
      std::make_shared<protocol::testing::RecordingService>();
  protocol::MethodRouter router;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Declared after router and io because members are built in declaration order and this
  // initialiser uses both.
  protocol::GrpcRouterService routerService{router, io.get_executor()};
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
  // The x-trace header sent above is not echoed: the simple layer answers with empty metadata.
  EXPECT_TRUE(context.GetServerInitialMetadata().empty());

  // A ClientContext serves a single call, so the second call gets its own.
  grpc::ClientContext healthContext;
  CheckHealthRequest request;
  request.set_url("http://localhost:4859");
  CheckHealthResponse health;
  ASSERT_TRUE(stub->CheckHealth(&healthContext, request, &health).ok());
  EXPECT_EQ(204, health.status_code());
}

TEST_F(GrpcRouterServiceTest, ServiceErrorsBecomeTheCallsStatus) {
  service->failWith = [] { throw std::logic_error("boom"); };
  grpc::ClientContext context;
  GetIPAddressResponse response;
  const grpc::Status status = stub->GetIPAddress(&context, google::protobuf::Empty(), &response);
  EXPECT_EQ(grpc::StatusCode::UNKNOWN, status.error_code());
  // The client gets this fixed text; "boom" stays on the server.
  EXPECT_EQ("Service method threw an unknown error.", status.error_message());
}

}  // namespace
