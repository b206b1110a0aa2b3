#pragma once
// The monotonic clock that keeps counting while the machine sleeps, for grace periods that must
// not stretch across a sleep of the Mac.

#include "host-app/runtime/Clock.h"

namespace norvo::app {

// now() reads CLOCK_BOOTTIME; sleeps are those of the steady clock. Safe for concurrent use.
class ContinuousClock final : public vm::Clock {
 public:
  TimePoint now() const override;
  boost::asio::awaitable<void> sleep(Duration duration, vm::QueueEvent* interrupt) override;

 private:
  vm::SteadyClock steady_;
};

}  // namespace norvo::app
