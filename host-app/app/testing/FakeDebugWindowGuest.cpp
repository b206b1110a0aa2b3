#include "app/testing/FakeDebugWindowGuest.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace norvo::app::testing {

using boost::asio::awaitable;

void FakeDebugWindowGuest::answerMemory(vm::GuestMemoryUsage usage) {
  std::lock_guard lock(mutex_);
  memory_ = std::move(usage);
  memoryFailure_ = nullptr;
}
void FakeDebugWindowGuest::failMemory(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  memoryFailure_ = std::move(failure);
}
void FakeDebugWindowGuest::answerStatus(vm::ServiceStatus status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
  statusFailure_ = nullptr;
}
void FakeDebugWindowGuest::failStatus(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  statusFailure_ = std::move(failure);
}
void FakeDebugWindowGuest::answerControl(vm::ServiceControlResult result) {
  std::lock_guard lock(mutex_);
  control_ = std::move(result);
  controlFailure_ = nullptr;
}
void FakeDebugWindowGuest::failControl(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  controlFailure_ = std::move(failure);
}

std::vector<std::string> FakeDebugWindowGuest::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeDebugWindowGuest::countOf(const std::string& call) const {
  const auto all = calls();
  return static_cast<int>(std::count(all.begin(), all.end(), call));
}

awaitable<void> FakeDebugWindowGuest::waitWhileHeld() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int tries = 0; held_ && tries < 3000; ++tries) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

void FakeDebugWindowGuest::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

awaitable<vm::GuestMemoryUsage> FakeDebugWindowGuest::getMemoryUsage() {
  record("getMemoryUsage");
  co_await waitWhileHeld();
  std::lock_guard lock(mutex_);
  if (memoryFailure_) std::rethrow_exception(memoryFailure_);
  co_return memory_;
}

awaitable<vm::ServiceStatus> FakeDebugWindowGuest::getServiceStatus(std::string unit) {
  record("getServiceStatus " + unit);
  std::lock_guard lock(mutex_);
  if (statusFailure_) std::rethrow_exception(statusFailure_);
  co_return status_;
}

awaitable<vm::ServiceControlResult> FakeDebugWindowGuest::controlService(std::string unit, ServiceAction action) {
  record("controlService " + unit + " " + std::to_string(static_cast<int>(action)));
  co_await waitWhileHeld();
  std::lock_guard lock(mutex_);
  if (controlFailure_) std::rethrow_exception(controlFailure_);
  co_return control_;
}

}  // namespace norvo::app::testing
