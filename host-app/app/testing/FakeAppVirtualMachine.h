#pragma once
// A virtual machine for the application state's tests: its guest answers as the test scripts it,
// it records every call, and it can stop with an error on request.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host-app/app/AppVirtualMachine.h"
#include "host-app/runtime/Clock.h"
#include "host-app/runtime/VMActor.h"

namespace norvo::app::testing {

// The operations run on the VM queue (asserted); the script, the call log and stopWithError are
// safe from any thread.
class FakeAppVirtualMachine final : public AppVirtualMachine {
 public:
  // What the guest agent answers in the polls to come.
  struct GuestAnswers {
    std::optional<std::string> address;  // none: the address request fails
    bool healthy = true;                 // the guest agent's probe of the server
  };

  FakeAppVirtualMachine(vm::VMActor& queue, std::shared_ptr<vm::Clock> clock) : queue_(queue), clock_(std::move(clock)) {}

  void answer(GuestAnswers answers);
  // start() throws `failure` instead of starting.
  void failStart(std::exception_ptr failure);
  // The guest probe takes `duration` on the clock before it answers.
  void setGuestProbeDuration(vm::Clock::Duration duration);
  // The guest probe answers only once `ready` returns true, giving the VM queue up in between;
  // after 10000 tries it answers unhealthy.
  void holdGuestProbeUntil(std::function<bool()> ready);
  void setInterfaces(vm::InterfaceListing listing);
  void setConnected(std::set<std::string> connected);

  // Reports a stop with `description` from the VM queue to the installed error handler, if any.
  void stopWithError(std::string description);

  // Every call so far, in order: "start", "getIPAddress", "checkHealth <url>",
  // "connectedInterfaceIdentifiers", "refreshNetworkInterfaces", "selectNetworkInterface <id>",
  // "setOnError".
  std::vector<std::string> calls() const;
  int countOf(const std::string& call) const;
  // The clock's time at each getIPAddress call.
  std::vector<vm::Clock::TimePoint> addressRequestTimes() const;

  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<std::string> getIPAddress() override;
  boost::asio::awaitable<CheckHealthResponse> checkHealth(std::string url) override;
  std::set<std::string> connectedInterfaceIdentifiers() override;
  vm::InterfaceListing refreshNetworkInterfaces() override;
  void selectNetworkInterface(const std::string& id) override;
  void setOnError(ErrorHandler handler) override;

 private:
  void record(std::string call);

  vm::VMActor& queue_;
  const std::shared_ptr<vm::Clock> clock_;
  ErrorHandler onError_;  // only on the VM queue

  mutable std::mutex mutex_;
  GuestAnswers answers_;                              // Protected by mutex_
  std::exception_ptr startFailure_;                   // Protected by mutex_
  vm::Clock::Duration guestProbeDuration_{};          // Protected by mutex_
  std::function<bool()> guestProbeReady_;             // Protected by mutex_
  vm::InterfaceListing listing_;                      // Protected by mutex_
  std::set<std::string> connected_;                   // Protected by mutex_
  std::vector<std::string> calls_;                    // Protected by mutex_
  std::vector<vm::Clock::TimePoint> addressRequests_;  // Protected by mutex_
};

}  // namespace norvo::app::testing
