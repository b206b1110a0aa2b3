#pragma once
// The host side of the host-to-guest RPC link: connects to the guest agent over the machine's
// virtio socket device, runs a gRPC client on that stream, rebuilds the link when it drops, and
// offers the five guest agent calls as plain asynchronous operations.

#include <cstdint>
#include <memory>
#include <string>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "platform/macos/logging/Logger.h"
#include "platform/macos/virtualization/VZVirtioSocketDevice.h"
#include "host-app/runtime/Clock.h"
#include "host-app/vm/ConnectionEventLoop.h"
#include "host-app/vm/GuestAgentError.h"
#include "host-app/vm/GuestAgentResults.h"
#include "host-app/vm/SocketGrpcClient.h"
#include "host-app/runtime/VMActor.h"
#include "protocol/vm_agent.pb.h"

namespace norvo::vm {

// Only on the VM queue: every operation, the monitor task and every field belong to it, and the
// client must be destroyed there too. The asynchronous operations suspend without holding the
// queue. One client per virtual machine, owned through a std::shared_ptr by the machine object;
// the monitor task holds it only weakly.
class GuestAgentClient : public std::enable_shared_from_this<GuestAgentClient> {
 public:
  // The logger category of this class; its subsystem is the application's bundle identifier.
  static constexpr const char* logCategory = "GuestAgentClient";

  // A client for `guestPort` on `virtioSocketDevice`, not yet connected. No I/O. `logger` is the
  // program's logger for this class, copied in; `clock` measures the monitor's and the
  // reconnection's waits.
  static std::shared_ptr<GuestAgentClient> create(
      VMActor& queue, platform::macos::Logger logger,
      std::shared_ptr<platform::macos::VZVirtioSocketDevice> virtioSocketDevice,
      std::uint32_t guestPort, std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>());

  // Tears the link down without waiting (see disconnect); the monitor task, if any, ends at its
  // next step once it finds the client gone.
  ~GuestAgentClient();
  GuestAgentClient(const GuestAgentClient&) = delete;
  GuestAgentClient& operator=(const GuestAgentClient&) = delete;

  // Tears down any previous link (keeping the monitor task), then connects to the guest port and
  // makes a new gRPC client; afterwards isConnected() is true. Throws the device's connection
  // error or the adoption's std::system_error unchanged; isConnected() then stays false.
  boost::asio::awaitable<void> connect();

  // Starts the monitor task unless one exists: it serves the current gRPC client until its link
  // ends, then marks the client not connected and reconnects (see reconnect).
  void startMonitoring();

  // Retries connect() until it succeeds or the client is shutting down, waiting 1 s after the
  // first failure and doubling the wait after each further one, up to 30 s. Never throws.
  boost::asio::awaitable<void> reconnect();

  // Ends the gRPC client, then (unless keepMonitor) cancels the monitor task and waits for it to
  // finish, closes the connection and shuts its event loop down; isConnected() is then false.
  // Whoever stops the client for good sets setShuttingDown(true) first. Never throws.
  boost::asio::awaitable<void> disconnect(bool keepMonitor);

  // The five guest agent calls. Each throws GuestAgentError::notConnected() at once, without
  // logging, unless the client is connected; otherwise it makes one call, with no deadline, and
  // throws its failure as the gRPC framework reports it (protocol::RpcError), unchanged.
  boost::asio::awaitable<std::string> getIPAddress();
  boost::asio::awaitable<GetMemoryUsageResponse> getMemoryUsage();
  boost::asio::awaitable<ServiceControlResult> controlService(std::string serviceName,
                                                              ServiceAction action);
  boost::asio::awaitable<ServiceStatus> getServiceStatus(std::string serviceName);
  boost::asio::awaitable<CheckHealthResponse> checkHealth(std::string url);

  // True from a successful connect() until its link ends or it is torn down.
  bool isConnected() const;

  // When true, the monitor and reconnection loops end at their next check. The owner clears it
  // before each connection attempt of its own.
  bool isShuttingDown() const;
  void setShuttingDown(bool shuttingDown);

 private:
  struct MonitorTask;

  GuestAgentClient(VMActor& queue, platform::macos::Logger logger,
                   std::shared_ptr<platform::macos::VZVirtioSocketDevice> virtioSocketDevice,
                   std::uint32_t guestPort, std::shared_ptr<Clock> clock);

  static boost::asio::awaitable<void> monitor(std::weak_ptr<GuestAgentClient> weakClient,
                                              std::shared_ptr<MonitorTask> task);
  static boost::asio::awaitable<void> monitorLoop(std::weak_ptr<GuestAgentClient> weakClient,
                                                  std::shared_ptr<MonitorTask> task);
  static boost::asio::awaitable<void> reconnectWhileAlive(std::weak_ptr<GuestAgentClient> weakClient,
                                                          QueueEvent* cancelled);

  boost::asio::awaitable<std::unique_ptr<platform::macos::VZVirtioSocketConnection>> connectToGuest();
  // The VMAgent client of the current link; throws GuestAgentError::notConnected() if none.
  protocol::VMAgent::Client connectedAgent() const;

  VMActor& queue_;
  const platform::macos::Logger logger_;
  const std::shared_ptr<platform::macos::VZVirtioSocketDevice> virtioSocketDevice_;
  const std::uint32_t guestPort_;
  const std::shared_ptr<Clock> clock_;
  std::unique_ptr<ConnectionEventLoop> eventLoopGroup_;
  std::unique_ptr<platform::macos::VZVirtioSocketConnection> connection_;
  std::shared_ptr<SocketGrpcClient> client_;
  std::shared_ptr<MonitorTask> clientRunTask_;
  bool isConnected_ = false;
  bool isShuttingDown_ = false;
};

}  // namespace norvo::vm
