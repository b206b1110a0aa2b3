#pragma once
// A clock for tests whose time moves only when the test advances it: sleepers wait until their
// deadline has been passed, or their interruption is set.
//
// Only on one executor (the test's main loop): sleeps and advance() run there.

#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "host-app/runtime/Clock.h"

namespace norvo::app::testing {

class ManualClock final : public vm::Clock {
 public:
  TimePoint now() const override { return now_; }
  boost::asio::awaitable<void> sleep(Duration duration, vm::QueueEvent* interrupt) override;

  // Moves the time forward and wakes the sleepers whose deadline has come.
  void advance(Duration duration);
  // How many sleeps are waiting.
  std::size_t sleepers() const { return timers_.size(); }

 private:
  TimePoint now_{};
  std::vector<boost::asio::steady_timer*> timers_;
};

}  // namespace norvo::app::testing
