/*
 * Tests the typed client end to end against a real gRPC server that serves the recording service.
 * The test thread starts a call and waits, the caller's io_context runs the coroutine that awaits
 * the client, and the service loop runs the operations. The tests follow a call through encoder,
 * transport, decoder and response handler and check which error comes out when a step fails.
 * Recorded calls are read only after the coroutine or future has finished.
 */
#include "protocol/VMAgentClient.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "protocol/tests/RecordingService.h"
#include "protocol/GrpcRouterService.h"

namespace protocol {
namespace {

using namespace std::chrono_literals;
using google::protobuf::Empty;

// A real gRPC server on a unix socket serving the recording service, a VMAgent::Client on a
// channel to it, and a caller's executor on a thread of its own.
class VMAgentClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_->registerMethods(router_);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socketPath_.string(), grpc::InsecureServerCredentials());
    builder.RegisterCallbackGenericService(&routerService_);
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    serviceThread_ = std::thread([this] { serviceLoop_.run(); });
    callerThread_ = std::thread([this] { caller_.run(); });
  }

  void TearDown() override {
    server_->Shutdown();
    // The guards are dropped only after Shutdown has waited for calls in progress, which still
    // need the service loop. Once they are gone, each run() returns when its work is done and the
    // joins can end.
    serviceWork_.reset();
    callerWork_.reset();
    serviceThread_.join();
    callerThread_.join();
    std::filesystem::remove(socketPath_);
  }

  // Runs `call` as a coroutine on the caller's executor and waits (bounded) for its outcome.
  template <class T>
  T onCaller(boost::asio::awaitable<T> call) {
    auto future = boost::asio::co_spawn(caller_, std::move(call), boost::asio::use_future);
    EXPECT_EQ(std::future_status::ready, future.wait_for(20s));
    // Rethrows whatever escaped the coroutine, so such an error surfaces in the test thread.
    return future.get();
  }

  // The process id keeps test processes that run at the same time from sharing a socket. The path
  // must be declared before client_, whose initialiser reads it. The channel connects lazily, so
  // it can be created before the server listens.
  const std::filesystem::path socketPath_ =
      std::filesystem::temp_directory_path() /
      ("norvo-agent-client-" + std::to_string(::getpid()) + ".sock");
  // Any gRPC channel serves; this one dials the socket by name.
  VMAgent::Client client_{
      grpc::CreateChannel("unix:" + socketPath_.string(), grpc::InsecureChannelCredentials())};
  std::shared_ptr<testing::RecordingService> service_ = std::make_shared<testing::RecordingService>();
  boost::asio::io_context caller_;

 private:
  MethodRouter router_;
  boost::asio::io_context serviceLoop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> serviceWork_{
      serviceLoop_.get_executor()};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> callerWork_{
      caller_.get_executor()};
  // Must follow router_ and serviceLoop_, which its initialiser uses.
  GrpcRouterService routerService_{router_, serviceLoop_.get_executor()};
  std::unique_ptr<grpc::Server> server_;
  std::thread serviceThread_;
  std::thread callerThread_;
};

// Starts a call with the Protocol Buffers encoder and decoder, default options and the default
// handler. The request is built here, in a plain function, and not inside a co_await expression:
// GCC 12 destroys brace-initialised temporaries of such an expression twice.
template <class Output, class Input, class Invoke>
boost::asio::awaitable<Output> callWithDefaults(Invoke invoke, Input message, Metadata metadata = {}) {
  // Output has to be named by the caller, since no argument mentions it. With use_awaitable the
  // client returns an awaitable, and returnMessage makes it yield the decoded message or throw the
  // call's RpcError.
  return invoke(SingleRequest<Input>{std::move(metadata), std::move(message)},
                protobufSerializer<Input>(), protobufDeserializer<Output>(), CallOptions{},
                returnMessage<Output>, boost::asio::use_awaitable);
}

TEST_F(VMAgentClientTest, EachCallReachesItsOwnOperationAndReturnsTheDecodedAnswer) {
  ControlServiceRequest control;
  control.set_service_name("norvo-vesk");
  control.set_action(SERVICE_ACTION_RESTART);
  GetServiceStatusRequest status;
  status.set_service_name("norvo-vesk");
  CheckHealthRequest health;
  health.set_url("http://localhost:4859");
  const Metadata traceHeader{{"x-trace", "1"}};
  // Calling through a const reference also requires the five methods to work on a const client.
  const auto& c = client_;

  // The coroutine reaches its captures through the lambda object. That object lives until this
  // whole statement ends, and onCaller waits for the coroutine within the statement, so the
  // captures stay valid.
  onCaller([&]() -> boost::asio::awaitable<void> {
    auto address = co_await callWithDefaults<GetIPAddressResponse>(
        [&](auto&&... a) { return c.getIPAddress(a...); }, Empty());
    EXPECT_EQ("10.0.0.5", address.ip_address());
    auto memory = co_await callWithDefaults<GetMemoryUsageResponse>(
        [&](auto&&... a) { return c.getMemoryUsage(a...); }, Empty());
    EXPECT_EQ(1024u, memory.system().total_bytes());
    auto controlled = co_await callWithDefaults<ControlServiceResponse>(
        [&](auto&&... a) { return c.controlService(a...); }, control);
    EXPECT_TRUE(controlled.success());
    auto reported = co_await callWithDefaults<GetServiceStatusResponse>(
        [&](auto&&... a) { return c.getServiceStatus(a...); }, status);
    EXPECT_EQ("active", reported.status());
    auto healthy = co_await callWithDefaults<CheckHealthResponse>(
        [&](auto&&... a) { return c.checkHealth(a...); }, health, traceHeader);
    EXPECT_EQ(204, healthy.status_code());
    EXPECT_TRUE(caller_.get_executor().running_in_this_thread()) << "resumed on the caller's executor";
  }());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The order is fixed because each call was awaited before the next began.
  EXPECT_EQ((std::vector<std::string>{"getIPAddress", "getMemoryUsage", "controlService norvo-vesk",
                                      "getServiceStatus norvo-vesk",
                                      "checkHealth http://localhost:4859"}),
            service_->calls);
}

TEST_F(VMAgentClientTest, ANonZeroStatusReachesTheCallerUnchanged) {
  service_->failWith = [] { throw RpcError(grpc::StatusCode::NOT_FOUND, "no such unit"); };
  onCaller([&]() -> boost::asio::awaitable<void> {
    // A try block serves better than EXPECT_THROW here because the error's code and text are
    // checked too; ADD_FAILURE catches a call that returns without throwing.
    try {
      co_await callWithDefaults<GetIPAddressResponse>(
          [&](auto&&... a) { return client_.getIPAddress(a...); }, Empty());
      ADD_FAILURE() << "the call succeeded";
    } catch (const RpcError& error) {
      EXPECT_EQ(grpc::StatusCode::NOT_FOUND, error.code());
      EXPECT_EQ(std::string("no such unit"), error.what());
    }
  }());
}

TEST_F(VMAgentClientTest, ACustomHandlerSeesTheResponseAndItsErrorsComeBackUnchanged) {
  service_->failWith = [] { throw RpcError(grpc::StatusCode::UNAVAILABLE, "guest busy"); };
  // The handler decides the call's result type, here a string in place of the message. accepted()
  // is tested first because std::get throws when outcome does not hold an RpcError.
  auto describe = [](ClientResponse<GetIPAddressResponse> response) -> std::string {
    if (response.accepted()) return "accepted";
    const auto& error = std::get<RpcError>(response.outcome);
    if (error.code() == grpc::StatusCode::UNAVAILABLE) throw std::domain_error(error.what());
    return "other";
  };
  onCaller([&]() -> boost::asio::awaitable<void> {
    auto call = client_.getIPAddress({{}, Empty()}, protobufSerializer<Empty>(),
                                     protobufDeserializer<GetIPAddressResponse>(), CallOptions{},
                                     describe, boost::asio::use_awaitable);
    // The domain_error thrown inside the handler must arrive as itself, not as an RpcError. An
    // awaitable can be moved but not copied, hence the std::move.
    EXPECT_THROW(co_await std::move(call), std::domain_error);
  }());
  // With failWith cleared the service answers again. The same method is now started from the test
  // thread: use_future gives a std::future in place of an awaitable, so no coroutine is needed.
  service_->failWith = nullptr;
  auto future = client_.getIPAddress({{}, Empty()}, protobufSerializer<Empty>(),
                                     protobufDeserializer<GetIPAddressResponse>(), CallOptions{},
                                     describe, boost::asio::use_future);
  ASSERT_EQ(std::future_status::ready, future.wait_for(20s));
  EXPECT_EQ("accepted", future.get());
}

TEST_F(VMAgentClientTest, EncoderAndDecoderFailuresEndTheCall) {
  // Atomic so that the count holds whichever thread runs the handler.
  std::atomic<int> handlerRuns{0};
  auto countingHandler = [&](ClientResponse<GetIPAddressResponse> response) {
    ++handlerRuns;
    return returnMessage(std::move(response));
  };
  onCaller([&]() -> boost::asio::awaitable<void> {
    // An encoder that fails: the call never starts and the handler never runs.
    Serializer<Empty> failingEncoder = [](const Empty&) -> std::string {
      throw std::length_error("request too large");
    };
    // The encoder's length_error is expected from the co_await below, unchanged, and not from this
    // line.
    auto refused = client_.getIPAddress({{}, Empty()}, failingEncoder,
                                        protobufDeserializer<GetIPAddressResponse>(), CallOptions{},
                                        countingHandler, boost::asio::use_awaitable);
    EXPECT_THROW(co_await std::move(refused), std::length_error);
    EXPECT_EQ(0, handlerRuns.load());

    // A decoder that fails: the handler sees a failure with INTERNAL and the decoder's message.
    Deserializer<GetIPAddressResponse> failingDecoder = [](const std::string&) -> GetIPAddressResponse {
      throw std::runtime_error("truncated answer");
    };
    auto undecodable = client_.getIPAddress({{}, Empty()}, protobufSerializer<Empty>(),
                                            failingDecoder, CallOptions{}, countingHandler,
                                            boost::asio::use_awaitable);
    try {
      co_await std::move(undecodable);
      ADD_FAILURE() << "the call succeeded";
    } catch (const RpcError& error) {
      EXPECT_EQ(grpc::StatusCode::INTERNAL, error.code());
      EXPECT_EQ(std::string("truncated answer"), error.what());
    }
    // The failed encoder added nothing, so this one run belongs to the failed decoder.
    EXPECT_EQ(1, handlerRuns.load());
  }());
  // The decoder fails on the client's side after the service has answered, so that call is
  // recorded.
  EXPECT_EQ(std::vector<std::string>{"getIPAddress"}, service_->calls)
      << "only the call whose encoder worked reached the server";
}

TEST_F(VMAgentClientTest, ADeadlineInTheOptionsReachesTheCall) {
  CallOptions past;
  // A deadline already one second past makes the outcome independent of how fast the server
  // answers.
  past.deadline = std::chrono::system_clock::now() - 1s;
  onCaller([&]() -> boost::asio::awaitable<void> {
    auto late = client_.getIPAddress({{}, Empty()}, protobufSerializer<Empty>(),
                                     protobufDeserializer<GetIPAddressResponse>(), past,
                                     returnMessage<GetIPAddressResponse>, boost::asio::use_awaitable);
    try {
      co_await std::move(late);
      ADD_FAILURE() << "the call succeeded";
    } catch (const RpcError& error) {
      EXPECT_EQ(grpc::StatusCode::DEADLINE_EXCEEDED, error.code());
    }
  }());
}

}  // namespace
}  // namespace protocol
