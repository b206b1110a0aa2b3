#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/matter/core/Error.h"

namespace matter::system {

using Milliseconds = std::chrono::milliseconds;

// The time source of the event loop's timers. Implementations are safe for concurrent use.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary origin.
  virtual Milliseconds now() const = 0;
  // True when time moves only by advance() (the loop then never sleeps on real time).
  virtual bool isManual() const = 0;
  // Registers the one function called after each manual advance (the loop's wake-up); replaces
  // the previous one. Real clocks ignore it.
  virtual void setAdvanceListener(std::function<void()> listener) = 0;
};

// The process's steady clock.
class SteadyClock final : public Clock {
 public:
  Milliseconds now() const override;
  bool isManual() const override { return false; }
  void setAdvanceListener(std::function<void()>) override {}
};

// A clock that tests move by hand; starts at 0. Safe for concurrent use.
class ManualClock final : public Clock {
 public:
  Milliseconds now() const override;
  bool isManual() const override { return true; }
  void setAdvanceListener(std::function<void()> listener) override;
  // Moves time forward by `step` and wakes the registered listener.
  void advance(Milliseconds step);

 private:
  mutable std::mutex mutex_;
  Milliseconds now_{0};              // Protected by mutex_
  std::function<void()> listener_;   // Protected by mutex_
};

// The wall-clock time in Unix seconds, for certificate validity. kInvalidTime while the clock is
// unset (it reads a time before 2000-01-01, as an unsynchronised clock does) or a test made it
// unavailable. Safe for concurrent use.
Error getClockRealTime(uint64_t& unixSeconds);
// Test fault: while `unavailable`, getClockRealTime() fails as for an unset clock.
void setRealTimeUnavailable(bool unavailable);

}  // namespace matter::system
