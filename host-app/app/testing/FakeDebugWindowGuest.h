#pragma once
// A guest for the debug window's tests: it answers as the test scripts it, records every call,
// and can hold the memory report until the test lets it go.
//
// The operations run on the VM queue; the scripts, the call log and the hold are safe from any
// thread.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host-app/app/DebugWindowGuest.h"

namespace norvo::app::testing {

class FakeDebugWindowGuest final : public DebugWindowGuest {
 public:
  // One call's scripted outcome: the value to answer, or the exception to throw instead. Safe
  // for concurrent use.
  template <typename T>
  class Script {
   public:
    explicit Script(T value = {}) : value_(std::move(value)) {}
    void answer(T value) {
      std::lock_guard lock(mutex_);
      value_ = std::move(value), failure_ = nullptr;
    }
    void fail(std::exception_ptr failure) {
      std::lock_guard lock(mutex_);
      failure_ = std::move(failure);
    }
    // The value, or throws the failure.
    T take() const {
      std::lock_guard lock(mutex_);
      if (failure_) std::rethrow_exception(failure_);
      return value_;
    }

   private:
    mutable std::mutex mutex_;
    T value_;                     // Protected by mutex_
    std::exception_ptr failure_;  // Protected by mutex_
  };

  Script<vm::GuestMemoryUsage> memory;
  Script<vm::ServiceStatus> status;
  Script<vm::ServiceControlResult> control{{true, "", 0}};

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
  std::vector<std::string> calls_;            // Protected by mutex_
  std::atomic<bool> held_{false};
};

}  // namespace norvo::app::testing
