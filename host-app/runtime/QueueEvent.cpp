/*
 * Waits on a timer set to the far future: set() records the outcome and cancels it, and each
 * waiting coroutine then returns or rethrows. Interruption objects lend further timers to be
 * cancelled at the same moment.
 */
#include "host-app/runtime/QueueEvent.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace norvo::vm {

QueueEvent::QueueEvent(boost::asio::any_io_executor executor)
    : wakeup_(std::move(executor), boost::asio::steady_timer::time_point::max()) {}

void QueueEvent::set(std::exception_ptr error) {
  if (isSet_) return;
  // Flag and error are stored before the cancels, so a resumed waiter finds both.
  isSet_ = true;
  error_ = std::move(error);
  wakeup_.cancel();
  for (boost::asio::steady_timer* timer : interrupted_) timer->cancel();
}

boost::asio::awaitable<void> QueueEvent::wait() {
  // The cancellation arrives as an ignored error code; isSet_ alone decides when waiting ends.
  while (!isSet_) {
    boost::system::error_code cancelled;
    co_await wakeup_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
  }
  if (error_) std::rethrow_exception(error_);
}

QueueEvent::Interruption::Interruption(QueueEvent& event, boost::asio::steady_timer& timer)
    : event_(event), timer_(timer) {
  event_.interrupted_.push_back(&timer_);
}

QueueEvent::Interruption::~Interruption() {
  auto& timers = event_.interrupted_;
  timers.erase(std::remove(timers.begin(), timers.end(), &timer_), timers.end());
}

}  // namespace norvo::vm
