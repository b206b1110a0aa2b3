/*
 * Answers the debug window's requests from scripts and logs each request before a hold or a
 * scripted failure can affect it. Requests that honour the hold read their script once the wait is
 * over, so an outcome set meanwhile is the one they give.
 */
#include "host-app/app/testing/FakeDebugWindowGuest.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace norvo::app::testing {

using boost::asio::awaitable;

std::vector<std::string> FakeDebugWindowGuest::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeDebugWindowGuest::countOf(const std::string& call) const {
  // calls() locks the mutex itself, so it must not be held here.
  const auto all = calls();
  return static_cast<int>(std::count(all.begin(), all.end(), call));
}

awaitable<void> FakeDebugWindowGuest::waitWhileHeld() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // 3000 waits of 10 ms make the 30 s limit; after that the request is answered although still
  // held.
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
  co_return memory.take();
}

awaitable<vm::ServiceStatus> FakeDebugWindowGuest::getServiceStatus(std::string unit) {
  record("getServiceStatus " + unit);
  co_return status.take();
}

awaitable<vm::ServiceControlResult> FakeDebugWindowGuest::controlService(std::string unit, ServiceAction action) {
  // The action is logged as its number, so renumbering ServiceAction changes the strings that
  // tests compare.
  record("controlService " + unit + " " + std::to_string(static_cast<int>(action)));
  co_await waitWhileHeld();
  co_return control.take();
}

}  // namespace norvo::app::testing
