#pragma once
// A clock for tests whose time moves only when something sleeps.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "host-app/runtime/Clock.h"

namespace norvo::vm::testing {

// Each sleep records its duration, moves now() forward by it, runs the sleep hook and returns after
// one post to the sleeper's executor (never inline), without waiting in real time. Safe for
// concurrent use.
class VirtualClock final : public Clock {
 public:
  // Called on the sleeper's executor with the sleep's duration and its index (0 for the first).
  using SleepHook = std::function<void(Duration duration, size_t index)>;

  TimePoint now() const override;
  boost::asio::awaitable<void> sleep(Duration duration, QueueEvent* interrupt) override;

  // Every sleep so far, in order.
  std::vector<Duration> sleeps() const;

  // Replaces the hook; an empty one removes it.
  void setSleepHook(SleepHook hook);

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};               // Protected by mutex_.
  std::vector<Duration> sleeps_;  // Protected by mutex_.
  SleepHook hook_;                // Protected by mutex_.
};

}  // namespace norvo::vm::testing
