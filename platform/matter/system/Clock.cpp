/*
 * Supplies wall-clock seconds with a plausibility check, a steady time source and a hand-driven
 * one. ManualClock guards its time and its listener with one mutex, and advance() notifies the
 * listener after the new time is visible.
 */
#include "platform/matter/system/Clock.h"

#include <atomic>
#include <ctime>

namespace matter::system {
namespace {

std::atomic<bool> gRealTimeUnavailable{false};
// 2000-01-01T00:00:00Z: a clock before it was never set.
constexpr int64_t kEarliestSetTime = 946684800;

}  // namespace

Error getClockRealTime(uint64_t& unixSeconds) {
  timespec now{};
  if (gRealTimeUnavailable || clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < kEarliestSetTime) {
    return Error(errors::kInvalidTime);
  }
  unixSeconds = static_cast<uint64_t>(now.tv_sec);
  return Error();
}

void setRealTimeUnavailable(bool unavailable) { gRealTimeUnavailable = unavailable; }

Milliseconds SteadyClock::now() const {
  return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

Milliseconds ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::setAdvanceListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void ManualClock::advance(Milliseconds step) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    now_ += step;
    // Copied so that it can be called with the mutex released: it may call now(), or take a lock
    // that another thread holds while calling now().
    listener = listener_;
  }
  if (listener) listener();
}

}  // namespace matter::system
