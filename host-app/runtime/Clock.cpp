/*
 * Suspends a coroutine on a timer of its own executor, which a QueueEvent can cut short before or
 * during the wait.
 */
#include "host-app/runtime/Clock.h"

#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace norvo::vm {

boost::asio::awaitable<void> SteadyClock::sleep(Duration duration, QueueEvent* interrupt) {
  if (interrupt && interrupt->isSet()) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  // Declared after the timer and so destroyed before it, which keeps the timer valid for as long
  // as the interruption refers to it.
  std::optional<QueueEvent::Interruption> interruption;
  if (interrupt) interruption.emplace(*interrupt, timer);
  boost::system::error_code endedEarly;
  // A cancelled wait ends in an error code instead of an exception, so an interrupted sleep
  // returns normally.
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, endedEarly));
}

}  // namespace norvo::vm
