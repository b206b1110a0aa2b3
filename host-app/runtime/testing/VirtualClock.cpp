/*
 * Simulates time by adding each sleep's duration to a stored instant under a mutex, then calling
 * the hook and yielding once.
 */
#include "host-app/runtime/testing/VirtualClock.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace norvo::vm::testing {

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

boost::asio::awaitable<void> VirtualClock::sleep(Duration duration, QueueEvent* /*interrupt*/) {
  SleepHook hook;
  size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The size before the push is this sleep's index: 0, then 1.
    index = sleeps_.size();
    sleeps_.push_back(duration);
    now_ += duration;
    hook = hook_;
  }
  // Called on a copy after the lock is released, so a hook may call now(), sleeps() or
  // setSleepHook() without deadlock.
  if (hook) hook(duration, index);
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

std::vector<Clock::Duration> VirtualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void VirtualClock::setSleepHook(SleepHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

}  // namespace norvo::vm::testing
