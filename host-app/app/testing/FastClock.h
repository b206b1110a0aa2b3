#pragma once
// Clocks for end-to-end tests against real processes: real time, run faster, so that a minute of
// the application's polling passes in seconds.

#include <chrono>
#include <memory>

#include "host-app/app/WallClock.h"
#include "host-app/runtime/Clock.h"

namespace norvo::app::testing {

// The steady clock `factor` times faster: now() advances `factor` seconds per real second, and a
// sleep lasts 1/factor of its duration. Safe for concurrent use.
class FastClock final : public vm::Clock {
 public:
  explicit FastClock(int factor) : factor_(factor) {}
  TimePoint now() const override { return start_ + (std::chrono::steady_clock::now() - start_) * factor_; }
  boost::asio::awaitable<void> sleep(Duration duration, vm::QueueEvent* interrupt) override {
    return steady_.sleep(duration / factor_, interrupt);
  }

 private:
  const int factor_;
  const TimePoint start_ = std::chrono::steady_clock::now();
  vm::SteadyClock steady_;
};

// The date, moving as fast as `clock`. Safe for concurrent use.
class FastWallClock final : public WallClock {
 public:
  explicit FastWallClock(std::shared_ptr<const FastClock> clock) : clock_(std::move(clock)) {}
  std::chrono::system_clock::time_point now() const override {
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_->now() - clockStart_);
  }

 private:
  const std::shared_ptr<const FastClock> clock_;
  const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  const vm::Clock::TimePoint clockStart_ = clock_->now();
};

}  // namespace norvo::app::testing
