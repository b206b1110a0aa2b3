/*
 * Sleepers park on timers that do not expire by themselves; advance() moves the time and cancels
 * those timers, and each sleeper then checks its own deadline.
 */
#include "host-app/app/testing/ManualClock.h"

#include <algorithm>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host-app/runtime/QueueEvent.h"

namespace norvo::app::testing {

boost::asio::awaitable<void> ManualClock::sleep(Duration duration, vm::QueueEvent* interrupt) {
  const TimePoint deadline = now_ + duration;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::optional<vm::QueueEvent::Interruption> interruption;
  if (interrupt) interruption.emplace(*interrupt, timer);
  timers_.push_back(&timer);
  // After sleep(10 s), advance(4 s) wakes this loop and it parks again; a further 6 s ends it.
  while (now_ < deadline && !(interrupt && interrupt->isSet())) {
    timer.expires_at(boost::asio::steady_timer::time_point::max());
    boost::system::error_code ignored;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  timers_.erase(std::find(timers_.begin(), timers_.end(), &timer));
}

void ManualClock::advance(Duration duration) {
  now_ += duration;
  // cancel() merely queues the wake-ups, so no sleeper erases its entry during this loop.
  for (auto* timer : timers_) timer->cancel();
}

}  // namespace norvo::app::testing
