/*
 * Feeds the debug window from the guest: a repeating task reads memory figures and then the
 * service status, and button presses run a service action followed by another status read. Each
 * step locks the model briefly, lets go of it while the guest call runs on the VM queue, then
 * locks it again to store the outcome and call the change handler. A model destroyed in between
 * therefore just ends the step.
 */
#include "host-app/app/DebugWindowModel.h"

#include <algorithm>
#include <compare>
#include <exception>
#include <utility>

#include <boost/uuid/random_generator.hpp>

#include "platform/macos/appkit/AnimationContext.h"
#include "platform/macos/foundation/Bundle.h"
#include "host-app/runtime/Hop.h"
#include "host-app/runtime/QueueEvent.h"

namespace norvo::app {

using boost::asio::awaitable;
using platform::macos::ui::SortKey;
using Process = vm::GuestMemoryUsage::Process;

// Shared by the model and its polling coroutine, so the coroutine can still read the cancellation
// event after the model has been destroyed.
struct DebugWindowModel::RefreshTask {
  explicit RefreshTask(boost::asio::any_io_executor executor) : cancelled(std::move(executor)) {}
  vm::QueueEvent cancelled;
};

namespace {

boost::uuids::uuid freshId() {
  // One generator serves all calls and does not lock, so callers must not overlap on different
  // threads.
  static boost::uuids::random_generator generate;
  return generate();
}

// Names compare by character code, so "Z" comes before "a". An unknown key makes every pair equal
// and so leaves the decision to the next key.
std::weak_ordering compareBy(const Process& a, const Process& b, const std::string& key) {
  if (key == "pid") return a.pid <=> b.pid;
  if (key == "name") return a.name.compare(b.name) <=> 0;
  if (key == "rssBytes") return a.rssBytes <=> b.rssBytes;
  return std::weak_ordering::equivalent;
}

// The guest calls, each on the VM queue with the machine kept alive for the call.
awaitable<vm::GuestMemoryUsage> memoryUsageOf(std::shared_ptr<DebugWindowGuest> machine) {
  co_return co_await machine->getMemoryUsage();
}
awaitable<vm::ServiceStatus> serviceStatusOf(std::shared_ptr<DebugWindowGuest> machine) {
  co_return co_await machine->getServiceStatus(DebugWindowModel::serviceName);
}
awaitable<vm::ServiceControlResult> controlServiceOf(std::shared_ptr<DebugWindowGuest> machine, ServiceAction action) {
  co_return co_await machine->controlService(DebugWindowModel::serviceName, action);
}

}  // namespace

void sortProcesses(std::vector<Process>& processes, const std::vector<SortKey>& order) {
  // Stable, so processes that tie on every key keep the order they came in.
  std::stable_sort(processes.begin(), processes.end(), [&order](const Process& a, const Process& b) {
    for (const SortKey& key : order) {
      const std::weak_ordering result = compareBy(a, b, key.key);
      // A tie moves on to the next key: with rssBytes descending then pid ascending, pids 9 and 4
      // at 100 bytes each come out as 4, 9. Descending flips the test rather than negating it,
      // because equal elements must never count as less.
      if (result != 0) return key.ascending ? result < 0 : result > 0;
    }
    return false;
  });
}

// The guest's message is used only on failure; if it is empty, exit code 5 gives "Operation failed
// (exit code 5)".
DebugWindowModel::ServiceActionResult serviceActionResultFor(const vm::ServiceControlResult& answer,
                                                             const char* buttonTitle) {
  if (answer.success) return {freshId(), true, std::string(buttonTitle) + " succeeded"};
  if (!answer.message.empty()) return {freshId(), false, answer.message};
  return {freshId(), false, "Operation failed (exit code " + std::to_string(answer.exitCode) + ")"};
}

// The tasks take weak_from_this(), which is empty until a shared pointer owns the model, so none
// may be started from the constructor.
std::shared_ptr<DebugWindowModel> DebugWindowModel::create(Environment environment, std::function<void()> onChange) {
  return std::shared_ptr<DebugWindowModel>(new DebugWindowModel(std::move(environment), std::move(onChange)));
}

DebugWindowModel::DebugWindowModel(Environment environment, std::function<void()> onChange)
    : environment_(std::move(environment)),
      onChange_(std::move(onChange)),
      logger_(platform::macos::mainBundleIdentifier(), "DebugWindow") {}

DebugWindowModel::~DebugWindowModel() { stopRefreshing(); }

void DebugWindowModel::changed() {
  if (onChange_) onChange_();
}

void DebugWindowModel::startRefreshing() {
  if (refreshTask_) return;
  refreshTask_ = std::make_shared<RefreshTask>(environment_.mainLoop);
  vm::startTask(environment_.mainLoop, refreshRepeatedly(weak_from_this(), refreshTask_, environment_.continuousClock),
                logger_, "debug window refresh");
}

void DebugWindowModel::stopRefreshing() {
  // Emptying the member first makes a second stop harmless and lets a new start create its own
  // event. An old loop still waiting on the guest holds the old event and ends by itself.
  if (auto task = std::exchange(refreshTask_, nullptr)) task->cancelled.set();
}

void DebugWindowModel::startServiceAction(std::size_t index) {
  vm::startTask(environment_.mainLoop, runServiceAction(weak_from_this(), index), logger_, "service action");
}

void DebugWindowModel::setSortOrder(std::vector<SortKey> order) {
  sortOrder_ = std::move(order);
  // Re-sorts the list as currently shown, so ties keep the previous sort's order until the next
  // refresh brings a new list.
  sortProcesses(processes_, sortOrder_);
  changed();
}

awaitable<void> DebugWindowModel::refreshRepeatedly(std::weak_ptr<DebugWindowModel> weak,
                                                    std::shared_ptr<RefreshTask> task,
                                                    std::shared_ptr<vm::Clock> clock) {
  // Cancelling cuts short only the sleep. A guest call under way runs to its end, and its result
  // is still stored if the model exists.
  while (!task->cancelled.isSet()) {
    co_await refreshMemory(weak);
    if (task->cancelled.isSet()) break;
    co_await refreshStatus(weak);
    if (task->cancelled.isSet()) break;
    co_await clock->sleep(refreshInterval, &task->cancelled);
  }
}

awaitable<void> DebugWindowModel::refreshMemory(std::weak_ptr<DebugWindowModel> weak) {
  std::shared_ptr<DebugWindowGuest> machine;
  std::optional<vm::VMActor::Executor> vmQueue;
  {
    // This strong reference must end with the block; held across the guest call, it would keep a
    // closed window's model alive.
    const auto self = weak.lock();
    if (!self) co_return;
    self->errorMessage_.reset();
    self->isLoading_ = true;
    machine = self->environment_.currentMachine();
    if (!machine) {
      self->errorMessage_ = "Couldn't reach guest agent";
      // Reset before notifying, so observers never see loading without a machine.
      self->isLoading_ = false;
      self->changed();
      co_return;
    }
    self->changed();
    vmQueue = self->environment_.vmQueue;
  }

  std::optional<vm::GuestMemoryUsage> usage;
  std::string failure;
  try {
    usage = co_await vm::runOn(*vmQueue, memoryUsageOf(machine));
  } catch (const std::exception& e) {
    failure = e.what();
  }

  const auto self = weak.lock();
  if (!self) co_return;
  if (usage) {
    // Copied, so the stored report keeps the guest's order while this list is sorted; the move
    // below must come after.
    self->processes_ = usage->processes;
    sortProcesses(self->processes_, self->sortOrder_);
    self->memoryUsage_ = std::move(usage);
  } else {
    self->errorMessage_ = failure;  // the last figures stay
  }
  self->isLoading_ = false;
  self->changed();
}

awaitable<void> DebugWindowModel::refreshStatus(std::weak_ptr<DebugWindowModel> weak) {
  std::shared_ptr<DebugWindowGuest> machine;
  std::optional<vm::VMActor::Executor> vmQueue;
  {
    const auto self = weak.lock();
    if (!self) co_return;
    machine = self->environment_.currentMachine();
    // Silent, because in the polling loop refreshMemory reports a missing machine.
    if (!machine) co_return;
    vmQueue = self->environment_.vmQueue;
  }

  vm::ServiceStatus status;
  try {
    status = co_await vm::runOn(*vmQueue, serviceStatusOf(machine));
  } catch (const std::exception&) {
    co_return;  // the last status stays, and nothing is shown
  }

  const auto self = weak.lock();
  if (!self) co_return;
  self->serviceStatus_ = std::move(status);
  self->changed();
}

awaitable<void> DebugWindowModel::runServiceAction(std::weak_ptr<DebugWindowModel> weak, std::size_t index) {
  // The index is unsigned, so a negative number passed in becomes huge and is rejected here too.
  if (index >= std::size(serviceActions)) co_return;
  const ServiceActionButton& button = serviceActions[index];

  std::shared_ptr<DebugWindowGuest> machine;
  std::optional<vm::VMActor::Executor> vmQueue;
  std::shared_ptr<vm::Clock> clock;
  {
    const auto self = weak.lock();
    if (!self) co_return;
    machine = self->environment_.currentMachine();
    if (!machine) {
      self->serviceActionResult_ = ServiceActionResult{freshId(), false, "VM not available"};
      self->changed();
      co_return;
    }
    self->isServiceActionInProgress_ = true;
    self->serviceActionResult_.reset();
    self->changed();
    vmQueue = self->environment_.vmQueue;
    clock = self->environment_.continuousClock;
  }

  std::optional<vm::ServiceControlResult> answer;
  std::string failure;
  try {
    answer = co_await vm::runOn(*vmQueue, controlServiceOf(machine, button.action));
  } catch (const std::exception& e) {
    failure = e.what();
  }

  // Carries the outcome past the status read, during which the model is not held.
  bool succeeded = false;
  {
    const auto self = weak.lock();
    if (!self) co_return;
    if (!answer) {
      self->showServiceActionResult(ServiceActionResult{freshId(), false, failure});
      self->isServiceActionInProgress_ = false;
      self->changed();
      co_return;
    }
    ServiceActionResult result = serviceActionResultFor(*answer, button.title);
    succeeded = result.success;
    self->showServiceActionResult(std::move(result));
  }

  // The in-progress flag stays set until this read ends, so the result appears first and the
  // action counts as finished only once the status has been asked for again.
  co_await refreshStatus(weak);

  const auto self = weak.lock();
  if (!self) co_return;
  // The display time starts here, after the status read, so a slow guest keeps the success visible
  // longer. Failures get no timer.
  if (succeeded) {
    vm::startTask(self->environment_.mainLoop, clearSuccessLater(weak, clock), self->logger_,
                  "service action result clearing");
  }
  self->isServiceActionInProgress_ = false;
  self->changed();
}

awaitable<void> DebugWindowModel::clearSuccessLater(std::weak_ptr<DebugWindowModel> weak,
                                                    std::shared_ptr<vm::Clock> clock) {
  co_await clock->sleep(successDisplayTime);
  const auto self = weak.lock();
  if (!self) co_return;
  // Whichever result is showing by now: a success goes, a failure stays.
  if (self->serviceActionResult_ && self->serviceActionResult_->success) self->showServiceActionResult(std::nullopt);
}

void DebugWindowModel::showServiceActionResult(std::optional<ServiceActionResult> result) {
  // The block refers to the local result, so it has to run before this function returns; observers
  // are told after the assignment.
  platform::macos::AnimationContext::shared().withDefaultAnimation(
      [&] { serviceActionResult_ = std::move(result); });
  changed();
}

}  // namespace norvo::app
