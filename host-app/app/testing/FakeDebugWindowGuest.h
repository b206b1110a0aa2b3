#pragma once
// A guest for the debug window's tests: it answers as the test scripts it, records every call,
// and can hold the memory report until the test lets it go.
//
// The operations run on the VM queue; the script and the call log are safe from any thread.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/DebugWindowGuest.h"

namespace norvo::app::testing {

class FakeDebugWindowGuest final : public DebugWindowGuest {
 public:
  // Each answer, or the exception to throw instead.
  void answerMemory(vm::GuestMemoryUsage usage);
  void failMemory(std::exception_ptr failure);
  void answerStatus(vm::ServiceStatus status);
  void failStatus(std::exception_ptr failure);
  void answerControl(vm::ServiceControlResult result);
  void failControl(std::exception_ptr failure);
  // While held, the memory report and the service control wait (giving the queue up) until
  // released, for at most 30 s.
  void hold(bool held) { held_ = held; }

  // "getMemoryUsage", "getServiceStatus norvo-vesk", "controlService norvo-vesk 3", in order.
  std::vector<std::string> calls() const;
  int countOf(const std::string& call) const;

  boost::asio::awaitable<vm::GuestMemoryUsage> getMemoryUsage() override;
  boost::asio::awaitable<vm::ServiceStatus> getServiceStatus(std::string unit) override;
  boost::asio::awaitable<vm::ServiceControlResult> controlService(std::string unit, ServiceAction action) override;

 private:
  void record(std::string call);
  boost::asio::awaitable<void> waitWhileHeld();

  mutable std::mutex mutex_;
  vm::GuestMemoryUsage memory_;               // Protected by mutex_
  std::exception_ptr memoryFailure_;          // Protected by mutex_
  vm::ServiceStatus status_;                  // Protected by mutex_
  std::exception_ptr statusFailure_;          // Protected by mutex_
  vm::ServiceControlResult control_{true, "", 0};  // Protected by mutex_
  std::exception_ptr controlFailure_;         // Protected by mutex_
  std::vector<std::string> calls_;            // Protected by mutex_
  std::atomic<bool> held_{false};
};

}  // namespace norvo::app::testing
