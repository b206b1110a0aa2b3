#pragma once
// A one-shot event that coroutines of one executor wait for: "the link has ended", "the monitor
// task has finished", "stop waiting".

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace norvo::vm {

// Only on its executor: set(), wait() and the timers it interrupts all run there.
class QueueEvent {
 public:
  explicit QueueEvent(boost::asio::any_io_executor executor);
  QueueEvent(const QueueEvent&) = delete;
  QueueEvent& operator=(const QueueEvent&) = delete;

  // Marks the event as happened, with `error` for the waiters to rethrow (or none), resumes every
  // waiter and ends every wait it interrupts. Only the first call counts.
  void set(std::exception_ptr error = nullptr);

  bool isSet() const { return isSet_; }

  // Returns once the event has happened (at once if it already has) and rethrows its error, if any.
  // The event must outlive the wait.
  boost::asio::awaitable<void> wait();

  class Interruption;

 private:
  boost::asio::steady_timer wakeup_;
  std::vector<boost::asio::steady_timer*> interrupted_;
  bool isSet_ = false;
  std::exception_ptr error_;
};

// While it lives, set() also cancels the pending waits of `timer`, so a sleep can end early (see
// Clock::sleep). It does not look at an event that has already happened: check isSet() first.
class QueueEvent::Interruption {
 public:
  Interruption(QueueEvent& event, boost::asio::steady_timer& timer);
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

 private:
  QueueEvent& event_;
  boost::asio::steady_timer& timer_;
};

}  // namespace norvo::vm
