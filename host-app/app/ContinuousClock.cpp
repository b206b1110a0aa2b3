/*
 * Joins the whole seconds and nanoseconds of a boot-time reading before converting to Duration, so
 * 2 s plus 500,000,000 ns enters the conversion as 2.5 s.
 */
#include "host-app/app/ContinuousClock.h"

#include <time.h>

namespace norvo::app {

ContinuousClock::TimePoint ContinuousClock::now() const {
  timespec reading{};
  clock_gettime(CLOCK_BOOTTIME, &reading);
  return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::seconds(reading.tv_sec) +
                                                        std::chrono::nanoseconds(reading.tv_nsec)));
}

boost::asio::awaitable<void> ContinuousClock::sleep(Duration duration, vm::QueueEvent* interrupt) {
  return steady_.sleep(duration, interrupt);
}

}  // namespace norvo::app
