#include "guest-agent/SystemctlAdmission.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace guest_agent {

namespace asio = boost::asio;

// A call waiting for its ticket, in the line from its making to its end: its timer never
// expires on its own; cancelling it wakes the call, and `admitted` says whether a ticket was
// handed over or the call was cancelled.
struct SystemctlAdmission::Waiter {
  Waiter(const asio::any_io_executor& executor, std::deque<Waiter*>& line)
      : wake(executor, asio::steady_timer::time_point::max()), line(line) {
    line.push_back(this);
  }
  ~Waiter() { leaveLine(); }
  void leaveLine() { line.erase(std::remove(line.begin(), line.end(), this), line.end()); }

  asio::steady_timer wake;
  std::deque<Waiter*>& line;
  bool admitted = false;
};

SystemctlAdmission::SystemctlAdmission(std::size_t maxRunning, std::size_t maxWaiting)
    : maxRunning_(maxRunning), maxWaiting_(maxWaiting) {}

asio::awaitable<std::optional<SystemctlAdmission::Ticket>> SystemctlAdmission::admit(
    protocol::CallCancellation& cancellation) {
  if (cancellation.cancelled()) co_return std::nullopt;
  if (running_ < maxRunning_) {
    ++running_;
    co_return Ticket(*this);
  }
  if (waiting_.size() >= maxWaiting_) co_return std::nullopt;

  Waiter waiter(co_await asio::this_coro::executor, waiting_);
  cancellation.onCancel([&waiter] {
    waiter.leaveLine();
    waiter.wake.cancel();
  });
  boost::system::error_code woken;
  co_await waiter.wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  cancellation.clear();
  if (!waiter.admitted) co_return std::nullopt;
  Ticket ticket(*this);
  // Cancelled after the ticket was handed over: it goes on to the next call at once.
  if (cancellation.cancelled()) co_return std::nullopt;
  co_return std::move(ticket);
}

void SystemctlAdmission::release() {
  if (waiting_.empty()) {
    --running_;
    return;
  }
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->admitted = true;
  next->wake.cancel();
}

}  // namespace guest_agent
