/*
 * Keeps a link to the guest agent alive, made of a virtio socket connection, an event loop
 * watching that socket and a gRPC client on it. connect() drops the old link before it builds a
 * new one. The monitor task runs the current client and, when that run ends, goes back through
 * connect() with growing waits. The guest calls use the current link's agent and fail when there
 * is none. State is shared without locks because the work stays on the VM queue. The loops stop on
 * isShuttingDown_, so it must be set before a final disconnect.
 */
#include "host-app/vm/GuestAgentClient.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "protocol/ServiceAction.h"
#include "host-app/runtime/ErrorDescription.h"
#include "host-app/runtime/Hop.h"

namespace norvo::vm {

namespace {

using namespace std::chrono_literals;
using google::protobuf::Empty;

// Failed attempts are followed by waits of 1, 2, 4, 8, 16 and then 30 s, since the doubled 32 s is
// capped.
constexpr Clock::Duration firstReconnectDelay = 1s;
constexpr Clock::Duration longestReconnectDelay = 30s;
// How long the monitor waits before it looks again for a client, so monitoring may start before
// the first connect().
constexpr Clock::Duration monitorIdleWait = 1s;

// The action as the logs name it: its case name, or UNRECOGNIZED with the number it carries.
std::string caseName(ServiceAction action) {
  // Switches on the number, so a value outside the four cases still gets a name: an unknown 7
  // becomes "UNRECOGNIZED(7)".
  switch (protocol::serviceActionNumber(action)) {
    case SERVICE_ACTION_UNSPECIFIED: return "unspecified";
    case SERVICE_ACTION_START: return "start";
    case SERVICE_ACTION_STOP: return "stop";
    case SERVICE_ACTION_RESTART: return "restart";
    default: return "UNRECOGNIZED(" + std::to_string(protocol::serviceActionNumber(action)) + ")";
  }
}

// A wait written in seconds: "1s", "30s".
std::string secondsText(Clock::Duration delay) {
  // The cast drops fractions (1500 ms would read "1s"); the reconnect delays are whole seconds, so
  // they lose nothing.
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + "s";
}

// Starts one call the way this client makes every call: the request message with empty metadata,
// the Protocol Buffers encoder and decoder, the framework's default options (no deadline) and a
// handler that returns the response message or throws the call's failure. The call is built in
// a statement of its own and then awaited: GCC 12 destroys brace-initialised temporaries of a
// co_await expression twice.
template <class Output, class Input, class Invoke>
boost::asio::awaitable<Output> callAgent(Invoke invoke, Input message) {
  return invoke(protocol::SingleRequest<Input>{{}, std::move(message)},
                protocol::protobufSerializer<Input>(), protocol::protobufDeserializer<Output>(),
                protocol::CallOptions{}, protocol::returnMessage<Output>,
                boost::asio::use_awaitable);
}

}  // namespace

// The monitor task's handle: `cancelled` ends its current and later waits early; `finished` is
// set once it has ended.
struct GuestAgentClient::MonitorTask {
  // The handle is shared by the client and the monitor coroutine, so both events outlive whichever
  // side goes first.
  explicit MonitorTask(boost::asio::any_io_executor queue) : cancelled(queue), finished(queue) {}
  QueueEvent cancelled;
  QueueEvent finished;
};

std::shared_ptr<GuestAgentClient> GuestAgentClient::create(
    VMActor& queue, platform::macos::Logger logger,
    std::shared_ptr<platform::macos::VZVirtioSocketDevice> virtioSocketDevice,
    std::uint32_t guestPort, std::shared_ptr<Clock> clock) {
  // The constructor is private, which rules out std::make_shared. Shared ownership is required
  // because startMonitoring() and reconnect() take weak and shared pointers to this object.
  return std::shared_ptr<GuestAgentClient>(new GuestAgentClient(
      queue, std::move(logger), std::move(virtioSocketDevice), guestPort, std::move(clock)));
}

GuestAgentClient::GuestAgentClient(
    VMActor& queue, platform::macos::Logger logger,
    std::shared_ptr<platform::macos::VZVirtioSocketDevice> virtioSocketDevice,
    std::uint32_t guestPort, std::shared_ptr<Clock> clock)
    : queue_(queue),
      logger_(std::move(logger)),
      virtioSocketDevice_(std::move(virtioSocketDevice)),
      guestPort_(guestPort),
      clock_(std::move(clock)) {}

// A destructor cannot await, so unlike disconnect() it does not wait for `finished`. The monitor
// copes with that: it holds its own reference to the task and finds its weak pointer to the client
// expired.
GuestAgentClient::~GuestAgentClient() {
  queue_.assertIsCurrent();
  if (client_) client_->beginGracefulShutdown();
  // Cuts short a wait the monitor may be in; otherwise the task could linger for up to 30 s before
  // noticing that the client is gone.
  if (clientRunTask_) clientRunTask_->cancelled.set();
  // The connection's and the event loop's own destructors close their descriptors, in this order.
  connection_.reset();
  eventLoopGroup_.reset();
}

boost::asio::awaitable<void> GuestAgentClient::connect() {
  queue_.assertIsCurrent();
  // The monitor must be kept because it calls connect() itself when reconnecting: waiting here for
  // its `finished` event would be the task waiting for its own end.
  co_await disconnect(/*keepMonitor=*/true);
  logger_.info("Connecting to guest agent on VSOCK port %u", guestPort_);
  connection_ = co_await connectToGuest();
  const int socket = connection_->fileDescriptor();
  // A fresh event for each link, set by the event loop and handed to the gRPC client, so a late
  // report from an old loop cannot end the new client.
  auto linkEnded = std::make_shared<QueueEvent>(queue_.executor());
  eventLoopGroup_ = std::make_unique<ConnectionEventLoop>(socket, linkEnded, queue_.executor());
  client_ = std::make_shared<SocketGrpcClient>(socket, std::move(linkEnded));
  // Set last: disconnect() has cleared the flag, so a throw from any step above leaves the client
  // marked as not connected.
  isConnected_ = true;
  logger_.info("Guest agent client ready");
}

boost::asio::awaitable<std::unique_ptr<platform::macos::VZVirtioSocketConnection>>
GuestAgentClient::connectToGuest() {
  using Connection = std::unique_ptr<platform::macos::VZVirtioSocketConnection>;
  auto device = virtioSocketDevice_;
  const std::uint32_t port = guestPort_;
  // Turns the device's callback into an awaitable. With the exception pointer first in the
  // signature, Asio rethrows a non-null error in the awaiting coroutine and otherwise returns the
  // connection.
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(std::exception_ptr, Connection)>(
      [device, port](auto handler) {
        // The device wants a copyable handler; the coroutine's is move-only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // The device passes the connection first and the error second; the handler takes them the
        // other way round.
        device->connectToPort(port, [shared](Connection connection, std::exception_ptr error) {
          (*shared)(error, std::move(connection));
        });
      },
      boost::asio::use_awaitable);
}

void GuestAgentClient::startMonitoring() {
  queue_.assertIsCurrent();
  // The handle stays set even after the task has ended by itself; disconnect(false) clears it, and
  // a new monitor can start after that.
  if (clientRunTask_) return;
  clientRunTask_ = std::make_shared<MonitorTask>(queue_.executor());
  startTask(queue_.executor(), monitor(weak_from_this(), clientRunTask_), logger_, "monitor");
}

boost::asio::awaitable<void> GuestAgentClient::monitor(std::weak_ptr<GuestAgentClient> weakClient,
                                                       std::shared_ptr<MonitorTask> task) {
  // The failure is caught first so that `finished` is set on either outcome; without that,
  // disconnect(false) would wait forever after a throw.
  const std::exception_ptr failure = co_await failureOf(monitorLoop(std::move(weakClient), task));
  task->finished.set();
  if (failure) std::rethrow_exception(failure);
}

boost::asio::awaitable<void> GuestAgentClient::monitorLoop(std::weak_ptr<GuestAgentClient> weakClient,
                                                           std::shared_ptr<MonitorTask> task) {
  for (;;) {
    // The client is held only between waits, never across one.
    std::shared_ptr<SocketGrpcClient> served;
    // Copies of the clock and logger let the loop wait and log after the client has been
    // destroyed.
    std::shared_ptr<Clock> clock;
    std::optional<platform::macos::Logger> logger;
    {
      const std::shared_ptr<GuestAgentClient> self = weakClient.lock();
      if (!self || self->isShuttingDown_) co_return;
      served = self->client_;
      clock = self->clock_;
      logger = self->logger_;
    }
    // There is no client before the first connect() and after a disconnect().
    if (!served) {
      logger->info("No client to monitor, waiting...");
      co_await clock->sleep(monitorIdleWait, &task->cancelled);
      continue;
    }
    logger->info("Starting gRPC client run loop");
    const std::exception_ptr failure = co_await failureOf(served->run());
    // Releases the ended client before reconnecting, so the loop does not keep it alive through
    // the retries.
    served.reset();
    if (failure) {
      logger->error("gRPC client run loop ended with error: %s", describe(failure));
    } else {
      logger->info("gRPC client run loop ended normally");
    }
    {
      const std::shared_ptr<GuestAgentClient> self = weakClient.lock();
      if (!self) co_return;
      // Cleared before the shutdown check, so the last pass also leaves the client marked as not
      // connected.
      self->isConnected_ = false;
      if (self->isShuttingDown_) co_return;
    }
    logger->info("Connection lost, attempting to reconnect...");
    // Returns on success, on shutdown or when the client is gone; the check at the top of the loop
    // tells these apart.
    co_await reconnectWhileAlive(weakClient, &task->cancelled);
  }
}

boost::asio::awaitable<void> GuestAgentClient::reconnect() {
  queue_.assertIsCurrent();
  const auto keepAlive = shared_from_this();
  // No event is passed, so a shutdown request is noticed only after the current wait, which can
  // last 30 s.
  co_await reconnectWhileAlive(keepAlive, nullptr);
}

boost::asio::awaitable<void> GuestAgentClient::reconnectWhileAlive(
    std::weak_ptr<GuestAgentClient> weakClient, QueueEvent* cancelled) {
  Clock::Duration delay = firstReconnectDelay;
  for (;;) {
    std::shared_ptr<Clock> clock;
    {
      const std::shared_ptr<GuestAgentClient> self = weakClient.lock();
      if (!self || self->isShuttingDown_) co_return;
      // `self` keeps the client alive during the attempt and is released before the wait below, so
      // a long wait does not delay its destruction.
      const std::exception_ptr failure = co_await failureOf(self->connect());
      if (!failure) {
        self->logger_.info("Reconnection successful");
        co_return;
      }
      self->logger_.error("Reconnection failed: %s, retrying in %s", describe(failure),
                          secondsText(delay));
      clock = self->clock_;
    }
    co_await clock->sleep(delay, cancelled);
    // Doubled after the wait, so the delay just logged is the one used. It is a local variable, so
    // each new outage starts again at 1 s.
    delay = std::min(delay * 2, longestReconnectDelay);
  }
}

// Each part is checked before it is torn down, so calling this with no link, or a partly built
// one, is fine.
boost::asio::awaitable<void> GuestAgentClient::disconnect(bool keepMonitor) {
  queue_.assertIsCurrent();
  if (client_) {
    client_->beginGracefulShutdown();
    client_.reset();
  }
  if (!keepMonitor && clientRunTask_) {
    // A local reference keeps the events alive across the wait, whatever happens to the member
    // meanwhile.
    const std::shared_ptr<MonitorTask> task = clientRunTask_;
    task->cancelled.set();
    // `cancelled` merely shortens the monitor's waits; the loop leaves on isShuttingDown_. Without
    // that flag it would keep going and this wait would not end.
    co_await task->finished.wait();
    clientRunTask_.reset();
  }
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
  if (eventLoopGroup_) {
    eventLoopGroup_->shutdownGracefully();
    eventLoopGroup_.reset();
  }
  isConnected_ = false;
}

protocol::VMAgent::Client GuestAgentClient::connectedAgent() const {
  queue_.assertIsCurrent();
  // Both checks are needed. After a dropped link the flag is false while the old client_ is still
  // there; during disconnect() client_ is already gone while the flag may still be true.
  if (!isConnected_ || !client_) throw GuestAgentError::notConnected();
  return client_->agent();
}

boost::asio::awaitable<std::string> GuestAgentClient::getIPAddress() {
  // An Asio awaitable starts when awaited, so the connection check runs then, not when the
  // function is called. The agent stays in this coroutine's frame because the lambda below refers
  // to it.
  const protocol::VMAgent::Client agent = connectedAgent();
  logger_.info("Calling getIPAddress RPC");
  auto call = callAgent<GetIPAddressResponse>(
      [&](auto&&... a) { return agent.getIPAddress(a...); }, Empty());
  const GetIPAddressResponse response = co_await std::move(call);
  logger_.info("Received IP address: %{public}s", response.ip_address());
  co_return response.ip_address();
}

boost::asio::awaitable<GetMemoryUsageResponse> GuestAgentClient::getMemoryUsage() {
  const protocol::VMAgent::Client agent = connectedAgent();
  logger_.info("Calling getMemoryUsage RPC");
  auto call = callAgent<GetMemoryUsageResponse>(
      [&](auto&&... a) { return agent.getMemoryUsage(a...); }, Empty());
  co_return co_await std::move(call);
}

boost::asio::awaitable<ServiceControlResult> GuestAgentClient::controlService(std::string serviceName,
                                                                              ServiceAction action) {
  const protocol::VMAgent::Client agent = connectedAgent();
  // Logged before the request is filled, as set_service_name() moves the name away.
  logger_.info("Calling controlService RPC: %s %s", caseName(action), serviceName);
  ControlServiceRequest request;
  request.set_service_name(std::move(serviceName));
  request.set_action(action);
  auto call = callAgent<ControlServiceResponse>(
      [&](auto&&... a) { return agent.controlService(a...); }, std::move(request));
  const ControlServiceResponse response = co_await std::move(call);
  logger_.info("controlService result: success=%{bool}d, exitCode=%d", response.success(),
               response.exit_code());
  // A service action that failed in the guest comes back as success=false with its message and
  // exit code; an exception means the call itself failed.
  co_return ServiceControlResult{response.success(), response.message(), response.exit_code()};
}

boost::asio::awaitable<ServiceStatus> GuestAgentClient::getServiceStatus(std::string serviceName) {
  const protocol::VMAgent::Client agent = connectedAgent();
  logger_.info("Calling getServiceStatus RPC for %s", serviceName);
  GetServiceStatusRequest request;
  request.set_service_name(std::move(serviceName));
  auto call = callAgent<GetServiceStatusResponse>(
      [&](auto&&... a) { return agent.getServiceStatus(a...); }, std::move(request));
  const GetServiceStatusResponse response = co_await std::move(call);
  logger_.info("getServiceStatus result: isActive=%{bool}d, status=%s, subState=%s",
               response.is_active(), response.status(), response.sub_state());
  co_return ServiceStatus{response.is_active(), response.status(), response.sub_state()};
}

boost::asio::awaitable<CheckHealthResponse> GuestAgentClient::checkHealth(std::string url) {
  const protocol::VMAgent::Client agent = connectedAgent();
  CheckHealthRequest request;
  request.set_url(std::move(url));
  auto call = callAgent<CheckHealthResponse>(
      [&](auto&&... a) { return agent.checkHealth(a...); }, std::move(request));
  // Not const, unlike the other responses, so that co_return can move it out.
  CheckHealthResponse response = co_await std::move(call);
  logger_.debug("checkHealth result: healthy=%{bool}d, statusCode=%d", response.healthy(),
                response.status_code());
  co_return response;
}

bool GuestAgentClient::isConnected() const {
  queue_.assertIsCurrent();
  return isConnected_;
}

bool GuestAgentClient::isShuttingDown() const {
  queue_.assertIsCurrent();
  return isShuttingDown_;
}

void GuestAgentClient::setShuttingDown(bool shuttingDown) {
  queue_.assertIsCurrent();
  // Sets the flag and wakes nothing: a loop in the middle of a wait sees it at its next check.
  isShuttingDown_ = shuttingDown;
}

}  // namespace norvo::vm
