#pragma once
// The one observable state object of the menu-bar application: it boots the virtual machine,
// polls the server's health and decides what the status menu shows (starting, running, error),
// keeps the list of bridgeable interfaces with the current choice, and collects the warnings.
// The status menu and the debug window read its observed properties and call its actions.
//
// Only on the main loop: created, used and destroyed there; its observers are called there.
// Every call into the virtual machine hops to the VM queue and comes back. Its tasks hold it
// weakly, and destroying it cancels the polling and stops the interface monitor, so nothing it
// started keeps it alive or reaches it once it is gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "host-app/app/AppVirtualMachine.h"
#include "host-app/app/HostHealthCheck.h"
#include "host-app/app/Observable.h"
#include "host-app/app/ServerState.h"
#include "host-app/app/WallClock.h"
#include "platform/macos/appkit/Pasteboard.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/runtime/Clock.h"
#include "host-app/runtime/MainLoop.h"
#include "host-app/vm/NetworkInterface.h"
#include "host-app/vm/NetworkInterfacesMonitor.h"
#include "host-app/vm/PreferencesClient.h"
#include "host-app/runtime/VMActor.h"

namespace norvo::app {

class AppState : public std::enable_shared_from_this<AppState> {
 public:
  // The URL the guest agent probes inside the guest.
  static constexpr const char* guestHealthURL = "http://localhost:4859";
  static constexpr std::chrono::seconds runningPollInterval{60};
  static constexpr std::chrono::seconds otherPollInterval{1};
  static constexpr std::chrono::seconds startupTimeout{300};
  static constexpr std::chrono::seconds hostProbeGrace{60};
  static constexpr std::int64_t failureThreshold = 3;

  // What the state object works with. The application passes the live parts; tests fakes.
  struct Environment {
    vm::MainLoop& mainLoop;
    vm::VMActor& vmQueue;
    // Makes the machine, on the VM queue; may throw (a missing bundle file, no interface).
    std::function<std::shared_ptr<AppVirtualMachine>()> makeVirtualMachine;
    // The continuous monotonic clock: poll intervals and the host probe's grace.
    std::shared_ptr<vm::Clock> continuousClock;
    // The date: the start-up time-out.
    std::shared_ptr<WallClock> wallClock;
    HostHealthCheck checkHostHealth;
    platform::macos::Pasteboard& pasteboard;
  };

  // A state object with its initial values (starting without address, nothing else known); it
  // posts the task that makes and starts the machine and then polls. The preferences come from
  // the dependency container. Call on the main loop.
  static std::shared_ptr<AppState> create(Environment environment);

  // Cancels the polling and stops the interface monitor.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Observed properties. Assigning an equal value notifies nobody, except for vm, whose every
  // assignment notifies.
  const Observable<ServerState>& serverState() const { return serverState_; }
  const Observable<std::vector<vm::NetworkInterface>>& availableNetworkInterfaces() const {
    return availableNetworkInterfaces_;
  }
  const Observable<std::optional<std::string>>& selectedNetworkInterfaceId() const {
    return selectedNetworkInterfaceId_;
  }
  const Observable<std::vector<std::string>>& warnings() const { return warnings_; }
  // The started machine; null until it has started, and for good when it failed to.
  const Observable<std::shared_ptr<AppVirtualMachine>>& vm() const { return vm_; }

  // Puts the current state's address on the pasteboard as plain text, replacing its contents;
  // does nothing when the state carries no address.
  void copyIPAddress();

  // Publishes `id` as the selection at once and remembers that the user chose it; the machine
  // moves its bridge when the VM queue gets to it. Does nothing before the machine has started.
  void selectNetworkInterface(const std::string& id);

  // Reads the interface list and the selection from the machine and publishes them. Does
  // nothing before the machine has started, or when the state object is gone by then.
  boost::asio::awaitable<void> refreshNetworkInterfaces();

  // Steps, public for the status menu's and the tests' sake; each holds the object weakly.

  // Makes and starts the machine; then installs the error handler, starts polling and the
  // interface monitor, and refreshes the interfaces. A failure shows as the error state for good.
  static boost::asio::awaitable<void> startVirtualMachine(std::weak_ptr<AppState> weak);
  // One poll: the interface warning, the address, both probes, and the state they lead to.
  static boost::asio::awaitable<void> pollStatus(std::weak_ptr<AppState> weak);
  // The guest agent's probe of the server; any error counts as a failed probe. Never throws.
  static boost::asio::awaitable<bool> checkGuestHealth(vm::VMActor::Executor vmQueue,
                                                      std::shared_ptr<AppVirtualMachine> vm);

 private:
  struct PollingTask;

  AppState(Environment environment, vm::PreferencesClient preferences);

  void startPolling();
  void startNetworkMonitoring();
  // Shows the machine's stop with an error, keeping the current address, until the next poll.
  static void handleVMError(std::weak_ptr<AppState> weak, std::string message);
  static boost::asio::awaitable<void> refreshNetworkInterfaces(std::weak_ptr<AppState> weak);
  static boost::asio::awaitable<void> pollRepeatedly(std::weak_ptr<AppState> weak, std::shared_ptr<PollingTask> task,
                                                     std::shared_ptr<vm::Clock> clock, platform::macos::Logger logger);

  // The interface warning of a poll, if the user's chosen interface is not among `connected`.
  std::optional<std::string> interfaceWarning(const std::set<std::string>& connected) const;
  // Counts a failed poll and shows what it leads to; `address` is none when the address request
  // itself failed.
  void recordFailedPoll(std::optional<std::string> address);
  ServerState stateAfterFailedPoll(std::optional<std::string> address) const;
  // Shows the server running; adds the warning that the Mac cannot reach it to `warnings` when
  // the host probe still fails after the grace period.
  void recordPassedGuestProbe(const std::string& address, bool hostProbePassed, std::vector<std::string>& warnings);

  Environment environment_;
  const platform::macos::Logger logger_;
  const vm::PreferencesClient preferences_;

  Observable<ServerState> serverState_{ServerState::starting()};
  Observable<std::vector<vm::NetworkInterface>> availableNetworkInterfaces_{{}};
  Observable<std::optional<std::string>> selectedNetworkInterfaceId_{std::nullopt};
  Observable<std::vector<std::string>> warnings_{{}};
  Observable<std::shared_ptr<AppVirtualMachine>> vm_{nullptr};

  std::shared_ptr<PollingTask> updateTask_;
  std::unique_ptr<vm::NetworkInterfacesMonitor> networkInterfacesMonitor_;
  std::int64_t consecutiveHealthCheckFailures_ = 0;
  bool hasEverPassedHealthCheck_ = false;
  std::optional<vm::Clock::TimePoint> firstGuestHealthCheckTime_;
  std::optional<std::chrono::system_clock::time_point> pollingStartTime_;
};

}  // namespace norvo::app
