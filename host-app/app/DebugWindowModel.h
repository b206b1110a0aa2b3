#pragma once
// The debug window's own state and what changes it: the guest's memory figures (refreshed every
// 2 s while the window is on screen), the state of the server's service unit, and the Start, Stop
// and Restart actions with their result line, which a success clears after 3 s.
//
// Only on the main loop: created, changed and destroyed there; only the guest calls hop to the VM
// queue. Its tasks hold it weakly and stop at their next step once it is gone or its refreshing
// is stopped, so nothing reaches the model after its window has closed.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/uuid/uuid.hpp>

#include "host-app/app/DebugWindowGuest.h"
#include "platform/macos/appkit/ui/Node.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/runtime/Clock.h"
#include "host-app/runtime/VMActor.h"

namespace norvo::app {

class DebugWindowModel : public std::enable_shared_from_this<DebugWindowModel> {
 public:
  // The service unit the window shows and controls.
  static constexpr const char* serviceName = "norvo-vesk";
  static constexpr std::chrono::seconds refreshInterval{2};
  static constexpr std::chrono::seconds successDisplayTime{3};

  // The three service actions, in the order of their index; each sends index + 1.
  struct ServiceActionButton {
    const char* title;
    ServiceAction action;
  };
  static constexpr ServiceActionButton serviceActions[] = {
      {"Start", SERVICE_ACTION_START}, {"Stop", SERVICE_ACTION_STOP}, {"Restart", SERVICE_ACTION_RESTART}};

  // The outcome line of a service action; a fresh id for each result.
  struct ServiceActionResult {
    boost::uuids::uuid id;
    bool success = false;
    std::string message;
  };

  struct Environment {
    boost::asio::any_io_executor mainLoop;
    vm::VMActor::Executor vmQueue;
    // The continuous monotonic clock: the refresh interval and the success line's display time.
    std::shared_ptr<vm::Clock> continuousClock;
    // The application state's machine as it is now; null while there is none.
    std::function<std::shared_ptr<DebugWindowGuest>()> currentMachine;
  };

  // A model with empty state: nothing loaded, no status, no result, sorted by RSS, largest first.
  // `onChange` is called after each change of the state. Call on the main loop.
  static std::shared_ptr<DebugWindowModel> create(Environment environment, std::function<void()> onChange);

  // Stops refreshing.
  ~DebugWindowModel();
  DebugWindowModel(const DebugWindowModel&) = delete;
  DebugWindowModel& operator=(const DebugWindowModel&) = delete;

  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  const std::optional<vm::GuestMemoryUsage>& memoryUsage() const { return memoryUsage_; }
  // The last report's processes, in sortOrder().
  const std::vector<vm::GuestMemoryUsage::Process>& processes() const { return processes_; }
  const std::vector<platform::macos::ui::SortKey>& sortOrder() const { return sortOrder_; }
  const std::optional<vm::ServiceStatus>& serviceStatus() const { return serviceStatus_; }
  bool isServiceActionInProgress() const { return isServiceActionInProgress_; }
  const std::optional<ServiceActionResult>& serviceActionResult() const { return serviceActionResult_; }

  // Starts the refresh loop (memory, then status, then 2 s of sleep) unless it runs already.
  void startRefreshing();
  // Cancels the refresh loop: it ends at its next step and changes nothing more.
  void stopRefreshing();

  // Posts a task that runs the service action with `index` (0 Start, 1 Stop, 2 Restart).
  void startServiceAction(std::size_t index);

  // Re-sorts the processes with `order` (first key first) and keeps it for later refreshes.
  void setSortOrder(std::vector<platform::macos::ui::SortKey> order);

  // The steps, for the tasks and the tests; each holds the model weakly and returns quietly once
  // it is gone. Never throw.
  static boost::asio::awaitable<void> refreshMemory(std::weak_ptr<DebugWindowModel> weak);
  static boost::asio::awaitable<void> refreshStatus(std::weak_ptr<DebugWindowModel> weak);
  static boost::asio::awaitable<void> runServiceAction(std::weak_ptr<DebugWindowModel> weak, std::size_t index);

 private:
  struct RefreshTask;

  DebugWindowModel(Environment environment, std::function<void()> onChange);

  static boost::asio::awaitable<void> refreshRepeatedly(std::weak_ptr<DebugWindowModel> weak,
                                                        std::shared_ptr<RefreshTask> task,
                                                        std::shared_ptr<vm::Clock> clock);
  static boost::asio::awaitable<void> clearSuccessLater(std::weak_ptr<DebugWindowModel> weak,
                                                        std::shared_ptr<vm::Clock> clock);
  // Sets the result with the default animation and reports the change.
  void showServiceActionResult(std::optional<ServiceActionResult> result);
  void changed();

  const Environment environment_;
  const std::function<void()> onChange_;
  const platform::macos::Logger logger_;
  std::shared_ptr<RefreshTask> refreshTask_;

  bool isLoading_ = false;
  std::optional<std::string> errorMessage_;
  std::optional<vm::GuestMemoryUsage> memoryUsage_;
  std::vector<vm::GuestMemoryUsage::Process> processes_;
  std::vector<platform::macos::ui::SortKey> sortOrder_{{"rssBytes", false}};
  std::optional<vm::ServiceStatus> serviceStatus_;
  bool isServiceActionInProgress_ = false;
  std::optional<ServiceActionResult> serviceActionResult_;
};

// `processes` ordered by `order`: the first key decides, later keys break ties. Keys "pid",
// "name" (by code point) and "rssBytes"; unknown keys are ignored. Stable.
void sortProcesses(std::vector<vm::GuestMemoryUsage::Process>& processes,
                   const std::vector<platform::macos::ui::SortKey>& order);

// The result line for a service command that ran: "<title> succeeded", the guest's message, or
// "Operation failed (exit code N)" when the guest gave none.
DebugWindowModel::ServiceActionResult serviceActionResultFor(const vm::ServiceControlResult& answer,
                                                             const char* buttonTitle);

}  // namespace norvo::app
