#include "platform/matter/system/Clock.h"

namespace matter::system {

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
    listener = listener_;
  }
  if (listener) listener();
}

}  // namespace matter::system
