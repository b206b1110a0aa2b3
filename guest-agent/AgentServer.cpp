#include "guest-agent/AgentServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>

#include "guest-agent/SocketCalls.h"
#include "protocol/GrpcRouterService.h"

namespace guest_agent {
namespace {

constexpr std::chrono::seconds kShutdownGracePeriod{5};

// Twice the longest request the service takes (a health probe of the longest URL), so that a
// caller cannot make the agent hold megabytes per call; gRPC refuses a longer message as it
// arrives, with RESOURCE_EXHAUSTED.
constexpr int kMaxRequestMessageBytes = 16 * 1024;
// What the request messages of all calls in progress may hold together: 256 requests of the
// largest size, or thousands of the usual small ones.
constexpr std::size_t kMaxRequestBytesInFlight = 4 * 1024 * 1024;

sigset_t shutdownSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

const char* signalName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

}  // namespace

void blockShutdownSignals() {
  const sigset_t signals = shutdownSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// The executor thread and the gRPC server, in the order they must be torn down.
struct AgentServer::Threads {
  explicit Threads(std::shared_ptr<protocol::VMAgent::StreamingServiceProtocol> service)
      : routerService(router, executor.get_executor(), kMaxRequestBytesInFlight) {
    service->registerMethods(router);
    executorThread = std::thread([this] { executor.run(); });
    grpc::ServerBuilder builder;
    builder.SetMaxReceiveMessageSize(kMaxRequestMessageBytes);
    builder.RegisterCallbackGenericService(&routerService);
    server = builder.BuildAndStart();
  }

  ~Threads() {
    // Shutdown waits for the calls in progress, whose answers need the executor, for the grace
    // period; then it cancels the calls still open (a client holding its stream, a systemctl
    // that does not end) so that they are answered at once.
    if (server) server->Shutdown(std::chrono::system_clock::now() + kShutdownGracePeriod);
    // Without the guard, run() returns once its queue is empty. Releasing it earlier could end the
    // executor while calls still need it for their answers.
    work.reset();
    executorThread.join();
  }

  protocol::MethodRouter router;
  boost::asio::io_context executor{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      executor.get_executor()};
  protocol::GrpcRouterService routerService;
  std::thread executorThread;
  std::unique_ptr<grpc::Server> server;
};

AgentServer::AgentServer(std::shared_ptr<protocol::VMAgent::StreamingServiceProtocol> service,
                         std::shared_ptr<spdlog::logger> logger)
    : threads_(std::make_unique<Threads>(std::move(service))),
      logger_(std::move(logger)),
      stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Throwing here destroys threads_, whose destructor joins the already running executor thread.
  if (!threads_->server) throw std::runtime_error("the gRPC server could not be started");
  if (!stopEvent_.valid()) throwSocketError("eventfd");
}

AgentServer::~AgentServer() = default;

void AgentServer::requestStop() {
  const std::uint64_t one = 1;
  // Nothing reads the counter back, so the eventfd stays readable and a stop requested before
  // run() still ends its loop.
  [[maybe_unused]] const ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
}

void AgentServer::adoptPendingConnections(ConnectionListener& listener) {
  for (;;) {
    ConnectionListener::Accepted accepted = listener.acceptConnection();
    if (accepted.connection.valid()) {
      // release() passes ownership of the descriptor to gRPC, so it is not closed here.
      grpc::AddInsecureChannelFromFd(threads_->server.get(), accepted.connection.release());
    } else if (!accepted.refusal.empty()) {
      logger_->warn("Refused a connection from {}", accepted.refusal);
    } else {
      return;
    }
  }
}

void AgentServer::run(ConnectionListener& listener) {
  logger_->info("Starting gRPC server on {}", listener.description());
  const sigset_t signals = shutdownSignals();
  UniqueFd signalEvents(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signalEvents.valid()) throwSocketError("signalfd");
  listener.listen();

  // Filled after listen(), because fd() is valid only from then on.
  pollfd watched[3] = {{listener.fd(), POLLIN, 0},
                       {signalEvents.get(), POLLIN, 0},
                       {stopEvent_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throwSocketError("poll");
    }
    // Stop events are looked at before the listener, so waiting connections cannot delay a
    // shutdown.
    if (watched[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signalEvents.get(), &info, sizeof info) == sizeof info) {
        logger_->info("Received {}, shutting down gracefully", signalName(static_cast<int>(info.ssi_signo)));
      }
      break;
    }
    if (watched[2].revents != 0) break;
    if (watched[0].revents != 0) {
      try {
        adoptPendingConnections(listener);
      } catch (const std::system_error& failure) {
        // Out of descriptors or memory: keep serving the connections we have, try again soon.
        logger_->error("Could not accept a connection: {}", failure.what());
        ::poll(nullptr, 0, 100);
      }
    }
  }
  threads_.reset();
}

}  // namespace guest_agent
