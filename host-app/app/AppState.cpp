/*
 * Starts the virtual machine, then polls it for its address and health and publishes server state,
 * warnings and network interfaces. The published values belong to the main loop, while calls into
 * the machine hop to the VM queue and come back with a result. The coroutines hold the state only
 * weakly: they copy what they need, release it before an await and lock it again afterwards,
 * ending quietly if it is gone. The machine must be published before polling and monitoring begin,
 * because both do nothing without it.
 */
#include "host-app/app/AppState.h"

#include <cstdio>
#include <exception>
#include <type_traits>

#include <boost/asio/post.hpp>

#include "host-app/app/ConcurrentTasks.h"
#include "platform/macos/foundation/Bundle.h"
#include "host-app/runtime/ErrorDescription.h"
#include "host-app/runtime/Hop.h"
#include "host-app/runtime/QueueEvent.h"

// Throughout, awaitables and the closures they take are made in statements of their own and then
// awaited: GCC 12 destroys some temporaries of a co_await expression twice.

namespace norvo::app {
namespace {

using boost::asio::awaitable;

// The first three become the text of an error state; the last is a warning shown beside a running
// server.
constexpr const char* couldNotConnectMessage = "Could not connect to virtual machine";
constexpr const char* healthCheckFailedMessage = "Health check failed";
constexpr const char* startupTimeoutMessage = "Startup timeout: service did not become healthy";
constexpr const char* unreachableFromMacWarning =
    "Norvo Vesk cannot be reached from your Mac. Is networking set up correctly?";

// Formats with millisecond precision, so 1500 ms gives "1.500 seconds".
std::string secondsText(vm::Clock::Duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f seconds", std::chrono::duration<double>(duration).count());
  return text;
}

// Runs `call` wherever the coroutine is spawned; `call` lives in the coroutine's own frame.
template <typename Call>
awaitable<std::invoke_result_t<Call>> callAsTask(Call call) {
  co_return call();
}

// Runs the synchronous `call` on the VM queue and returns its result to the awaiting coroutine.
template <typename Call>
awaitable<std::invoke_result_t<Call>> onVMQueue(vm::VMActor::Executor queue, Call call) {
  auto work = callAsTask(std::move(call));
  co_return co_await vm::runOn(queue, std::move(work));
}

// Makes the machine and starts it on the VM queue; a machine that fails to start is released
// there as well.
awaitable<std::shared_ptr<AppVirtualMachine>> makeAndStart(
    std::function<std::shared_ptr<AppVirtualMachine>()> makeVirtualMachine) {
  // Called inside the coroutine, so the factory itself also runs on the VM queue.
  std::shared_ptr<AppVirtualMachine> machine = makeVirtualMachine();
  co_await machine->start();
  co_return machine;
}

}  // namespace

// The polling loop's handle: setting `cancelled` ends the loop at its next check and cuts its
// sleep short. Only on the main loop.
struct AppState::PollingTask {
  explicit PollingTask(boost::asio::any_io_executor mainLoop) : cancelled(std::move(mainLoop)) {}
  vm::QueueEvent cancelled;
};

AppState::AppState(Environment environment, vm::PreferencesClient preferences)
    : environment_(std::move(environment)),
      logger_(platform::macos::mainBundleIdentifier(), "AppState"),
      preferences_(std::move(preferences)) {}

// Returns before the machine is up. The start task receives only a weak pointer, so it does not
// keep the state alive, and a failed start shows up as an error in the server state, not as an
// exception here.
std::shared_ptr<AppState> AppState::create(Environment environment) {
  environment.mainLoop.assertIsCurrent();
  std::shared_ptr<AppState> state(new AppState(std::move(environment), vm::preferences()));
  vm::startTask(state->environment_.mainLoop.executor(), startVirtualMachine(state), state->logger_,
                "startVirtualMachine");
  return state;
}

// Must run on the main loop, like all use of the polling handle. The loop owns a share of that
// handle, so the event stays valid while the loop wakes and ends. Both members are empty if the
// machine did not get as far as starting.
AppState::~AppState() {
  environment_.mainLoop.assertIsCurrent();
  if (updateTask_) updateTask_->cancelled.set();
  if (networkInterfacesMonitor_) networkInterfacesMonitor_->stop();
}

void AppState::copyIPAddress() {
  environment_.mainLoop.assertIsCurrent();
  const std::optional<std::string> address = serverState_.get().ipAddress();
  // Checked before clearing, so that a missing address leaves the clipboard as it was.
  if (!address) return;
  environment_.pasteboard.clearContents();
  environment_.pasteboard.setString(*address, platform::macos::Pasteboard::typeString);
}

// Does not wait for the machine: the switch is queued and the new id is published at once. The
// closure holds its own machine pointer and id. The stored preference is what lets later polls
// warn when this interface is not connected.
void AppState::selectNetworkInterface(const std::string& id) {
  environment_.mainLoop.assertIsCurrent();
  std::shared_ptr<AppVirtualMachine> machine = vm_.get();
  if (!machine) return;
  vm::startTask(environment_.vmQueue.executor(), callAsTask([machine, id] { machine->selectNetworkInterface(id); }),
                logger_, "selectNetworkInterface");
  selectedNetworkInterfaceId_.set(id);
  preferences_.setNetworkInterfaceExplicitlySelected(true);
}

// An ordinary function that returns a coroutine, so the thread check happens at the call and not
// when the result is first awaited.
awaitable<void> AppState::refreshNetworkInterfaces() {
  environment_.mainLoop.assertIsCurrent();
  return refreshNetworkInterfaces(weak_from_this());
}

awaitable<void> AppState::refreshNetworkInterfaces(std::weak_ptr<AppState> weak) {
  auto self = weak.lock();
  if (!self || !self->vm_.get()) co_return;
  std::shared_ptr<AppVirtualMachine> machine = self->vm_.get();
  const auto vmQueue = self->environment_.vmQueue.executor();
  // Released so that the wait on the VM queue does not prolong the state's life.
  self.reset();

  auto refresh = onVMQueue(vmQueue, [machine] { return machine->refreshNetworkInterfaces(); });
  const vm::InterfaceListing listing = co_await std::move(refresh);
  if (!(self = weak.lock())) co_return;
  // List and selection come from one listing, so they match each other.
  self->availableNetworkInterfaces_.set(listing.interfaces);
  self->selectedNetworkInterfaceId_.set(listing.selectedId);
}

// Brings the machine up in a fixed order: make and start it, publish it, install the error
// handler, then begin polling and monitoring, and finally load the interfaces. A failed start ends
// the sequence with an error state, and no polling begins.
awaitable<void> AppState::startVirtualMachine(std::weak_ptr<AppState> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  const auto vmQueue = self->environment_.vmQueue.executor();
  const auto mainLoop = self->environment_.mainLoop.executor();
  auto makeVirtualMachine = self->environment_.makeVirtualMachine;
  self.reset();

  auto start = makeAndStart(std::move(makeVirtualMachine));
  auto started = vm::runOn(vmQueue, std::move(start));
  // The failure arrives as a value, so it can be described and published below instead of ending
  // the task with an exception.
  const vm::Outcome<std::shared_ptr<AppVirtualMachine>> outcome = co_await vm::outcomeOf(std::move(started));
  if (!(self = weak.lock())) co_return;
  if (outcome.failure) {
    const std::string description = vm::describe(outcome.failure);
    self->logger_.error("Failed to start VM: %@", description);
    self->serverState_.set(ServerState::error(std::nullopt, description));
    co_return;
  }
  const std::shared_ptr<AppVirtualMachine> machine = *outcome.value;
  self->vm_.setAndNotify(machine);
  self.reset();

  // The handler is installed on the VM queue, where the machine is used, but reports through the
  // main loop, where the server state may be changed. It holds a weak pointer, so the machine does
  // not keep the state alive.
  auto installErrorHandler = onVMQueue(vmQueue, [machine, weak, mainLoop] {
    machine->setOnError([weak, mainLoop](const std::string& message) {
      boost::asio::post(mainLoop, [weak, message] { handleVMError(weak, message); });
    });
  });
  co_await std::move(installErrorHandler);
  if (!(self = weak.lock())) co_return;
  self->startPolling();
  self->startNetworkMonitoring();
  self.reset();
  auto refresh = refreshNetworkInterfaces(weak);
  co_await std::move(refresh);
}

// Keeps the last known address beside the error. The state is not final: the next poll that
// completes replaces it.
void AppState::handleVMError(std::weak_ptr<AppState> weak, std::string message) {
  auto self = weak.lock();
  if (!self) return;
  self->serverState_.set(ServerState::error(self->serverState_.get().ipAddress(), std::move(message)));
}

void AppState::startNetworkMonitoring() {
  const auto mainLoop = environment_.mainLoop.executor();
  // The callback captures copies and a weak pointer instead of this, so a late notification finds
  // valid data and the refresh it starts simply returns.
  networkInterfacesMonitor_ = std::make_unique<vm::NetworkInterfacesMonitor>(
      mainLoop, [weak = weak_from_this(), mainLoop, logger = logger_] {
        vm::startTask(mainLoop, refreshNetworkInterfaces(weak), logger, "refreshNetworkInterfaces");
      });
  networkInterfacesMonitor_->start();
}

// Notes the wall-clock time from which the startup timeout is counted; the pauses between polls
// use the continuous clock instead.
void AppState::startPolling() {
  pollingStartTime_ = environment_.wallClock->now();
  updateTask_ = std::make_shared<PollingTask>(environment_.mainLoop.executor());
  vm::startTask(environment_.mainLoop.executor(),
                pollRepeatedly(weak_from_this(), updateTask_, environment_.continuousClock, logger_), logger_,
                "pollStatus");
}

// Everything the loop needs between polls is passed by value and lives in its frame, so it can
// sleep and log without the state.
awaitable<void> AppState::pollRepeatedly(std::weak_ptr<AppState> weak, std::shared_ptr<PollingTask> task,
                                         std::shared_ptr<vm::Clock> clock, platform::macos::Logger logger) {
  while (!task->cancelled.isSet()) {
    try {
      auto poll = pollStatus(weak);
      co_await std::move(poll);
    } catch (...) {
      // A poll that breaks is logged and the next one runs as usual.
      logger.error("Poll failed: %s", vm::describe(std::current_exception()));
    }
    auto self = weak.lock();
    if (!self) co_return;
    // Counted from the end of this poll, so polls never overlap.
    const vm::Clock::Duration interval =
        self->serverState_.get().isRunning() ? vm::Clock::Duration(runningPollInterval) : otherPollInterval;
    // Without this the sleeping loop would keep the state alive, and the destructor that cancels
    // the sleep could not run.
    self.reset();
    auto sleep = clock->sleep(interval, &task->cancelled);
    co_await std::move(sleep);
  }
}

// Makes one poll: check the chosen interface, ask for the address, then probe health from the
// guest and from the Mac. Warnings are gathered in a local list that replaces the published one at
// the end, so a warning whose cause has gone disappears by itself.
awaitable<void> AppState::pollStatus(std::weak_ptr<AppState> weak) {
  auto self = weak.lock();
  if (!self || !self->vm_.get()) co_return;
  std::shared_ptr<AppVirtualMachine> machine = self->vm_.get();
  const auto vmQueue = self->environment_.vmQueue.executor();
  const auto clock = self->environment_.continuousClock;
  const HostHealthCheck checkHostHealth = self->environment_.checkHostHealth;
  // Only an interface the user picked is watched; a default selection gives no warning.
  const bool watchSelectedInterface =
      self->preferences_.getNetworkInterfaceExplicitlySelected() && self->selectedNetworkInterfaceId_.get();
  self.reset();

  std::vector<std::string> newWarnings;
  if (watchSelectedInterface) {
    auto lookUp = onVMQueue(vmQueue, [machine] { return machine->connectedInterfaceIdentifiers(); });
    const std::set<std::string> connected = co_await std::move(lookUp);
    if (!(self = weak.lock())) co_return;
    if (auto warning = self->interfaceWarning(connected)) newWarnings.push_back(std::move(*warning));
    self.reset();
  }

  auto request = machine->getIPAddress();
  auto answered = vm::runOn(vmQueue, std::move(request));
  const vm::Outcome<std::string> answer = co_await vm::outcomeOf(std::move(answered));
  // No address means no probes. The missing address is passed on so that the error can say the
  // connection failed, and an interface warning found earlier is still published.
  if (answer.failure) {
    if (!(self = weak.lock())) co_return;
    self->logger_.error("Failed to get IP address: %@", vm::describe(answer.failure));
    self->recordFailedPoll(std::nullopt);
    self->warnings_.set(std::move(newWarnings));
    co_return;
  }
  const std::optional<std::string>& address = answer.value;

  const vm::Clock::TimePoint probesStarted = clock->now();
  // Both probes are prepared first and awaited together, and the measured time covers the pair.
  auto guestProbe = checkGuestHealth(vmQueue, machine);
  auto hostProbe = checkHostHealth(*address);
  auto bothProbes = whenBoth(std::move(guestProbe), std::move(hostProbe));
  const auto [guestPassed, hostPassed] = co_await std::move(bothProbes);
  if (!(self = weak.lock())) co_return;
  self->logger_.debug("Health checks took %s, guest: %{bool}d, host: %{bool}d",
                      secondsText(clock->now() - probesStarted), guestPassed, hostPassed);
  // The guest's own probe alone decides whether the server is running. The host's result can only
  // add a warning, and when the guest probe fails it goes no further than the debug line.
  if (guestPassed) {
    self->recordPassedGuestProbe(*address, hostPassed, newWarnings);
  } else {
    self->recordFailedPoll(address);
  }
  self->warnings_.set(std::move(newWarnings));
}

// Turns any failure into false, so an unreachable agent counts as a failed probe and does not
// break the poll. The parameter does not hide the namespace in vm::runOn, because a name before
// "::" is not looked up among variables.
awaitable<bool> AppState::checkGuestHealth(vm::VMActor::Executor vmQueue, std::shared_ptr<AppVirtualMachine> vm) {
  bool healthy = false;
  try {
    auto probe = vm->checkHealth(guestHealthURL);
    const CheckHealthResponse response = co_await vm::runOn(vmQueue, std::move(probe));
    healthy = response.healthy();
  } catch (...) {
    healthy = false;  // an unreachable guest agent is an unhealthy server
  }
  co_return healthy;
}

// Gives no warning when nothing is selected or the selection is connected. An interface that has
// left the list has no display name to find, so its id is shown instead.
std::optional<std::string> AppState::interfaceWarning(const std::set<std::string>& connected) const {
  const std::optional<std::string>& selected = selectedNetworkInterfaceId_.get();
  if (!selected || connected.contains(*selected)) return std::nullopt;
  std::string name = *selected;
  for (const vm::NetworkInterface& interface : availableNetworkInterfaces_.get()) {
    if (interface.id == *selected) {
      name = interface.displayName;
      break;
    }
  }
  return "The selected network interface (" + name + ") is not connected.";
}

void AppState::recordPassedGuestProbe(const std::string& address, bool hostProbePassed,
                                      std::vector<std::string>& warnings) {
  consecutiveHealthCheckFailures_ = 0;
  const vm::Clock::TimePoint now = environment_.continuousClock->now();
  // Set on the first pass only and tested before the flag changes. The grace period for the host
  // probe runs from this moment, so on the first pass the elapsed time is zero and no warning
  // appears.
  if (!hasEverPassedHealthCheck_) firstGuestHealthCheckTime_ = now;
  hasEverPassedHealthCheck_ = true;
  serverState_.set(ServerState::running(address));
  if (!hostProbePassed && now - *firstGuestHealthCheckTime_ > hostProbeGrace) {
    warnings.push_back(unreachableFromMacWarning);
  }
}

void AppState::recordFailedPoll(std::optional<std::string> address) {
  // Counted before the state is chosen, so the failure that brings the count up to
  // failureThreshold is already the one reported as an error.
  ++consecutiveHealthCheckFailures_;
  serverState_.set(stateAfterFailedPoll(std::move(address)));
}

// Uses two separate rules. Before the first passed probe only elapsed time matters: the server
// counts as starting until startupTimeout is exceeded, however many polls fail. After it only
// consecutive failures matter: fewer than failureThreshold show as starting, and from there on as
// an error.
ServerState AppState::stateAfterFailedPoll(std::optional<std::string> address) const {
  // Read before address is moved from; inside the call below, the order in which the arguments are
  // evaluated would not be fixed.
  const bool addressRequestFailed = !address;
  if (hasEverPassedHealthCheck_) {
    if (consecutiveHealthCheckFailures_ < failureThreshold) return ServerState::starting(std::move(address));
    return ServerState::error(std::move(address), addressRequestFailed ? couldNotConnectMessage : healthCheckFailedMessage);
  }
  if (pollingStartTime_ && environment_.wallClock->now() - *pollingStartTime_ > startupTimeout) {
    return ServerState::error(std::move(address), startupTimeoutMessage);
  }
  return ServerState::starting(std::move(address));
}

}  // namespace norvo::app
