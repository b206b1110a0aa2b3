#pragma once
// Where the VM host's time comes from: the monotonic clock in the application, a virtual clock in
// tests, so that back-offs of seconds or minutes are checked without waiting for them.

#include <chrono>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "host-app/runtime/QueueEvent.h"

namespace norvo::vm {

// Implementations are safe for concurrent use.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current monotonic time.
  virtual TimePoint now() const = 0;

  // Suspends the calling coroutine for `duration`, then resumes it on its own executor. When
  // `interrupt` (of the same executor) is set before or during the wait, the wait ends early and
  // returns normally, as if it had finished. Never throws.
  virtual boost::asio::awaitable<void> sleep(Duration duration, QueueEvent* interrupt = nullptr) = 0;
};

// The process's monotonic clock; a sleep is a timer on the sleeping coroutine's executor.
class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep(Duration duration, QueueEvent* interrupt) override;
};

}  // namespace norvo::vm
