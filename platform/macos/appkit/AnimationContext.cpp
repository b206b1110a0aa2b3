/*
 * Times animation groups: schedule records a group, waits its duration on the main loop and then
 * calls the completion. The header's asyncRunAnimationGroup applies the changes before it calls
 * schedule, so the wait starts after the properties have their new values. The wait uses a timer
 * unless setSleeper has put a coroutine in its place.
 */
#include "platform/macos/appkit/AnimationContext.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/ProcessObjects.h"

namespace platform::macos {
namespace {
constexpr std::size_t keptHistory = 1000;  // a long pulse must not grow memory
}

AnimationContext& AnimationContext::shared() { return processObjects().animationContext; }

boost::asio::any_io_executor AnimationContext::mainExecutor() const { return Application::shared()->mainExecutor(); }

void AnimationContext::schedule(AnimationGroup group, std::function<void()> completion) {
  NORVO_ASSERT_MAIN_THREAD();
  history_.push_back(group);
  if (history_.size() > keptHistory) history_.erase(history_.begin());
  // The group counts seconds in a double while the clock counts whole ticks, so the cast cuts off
  // any fraction of a tick. On a nanosecond clock 0.25 s becomes 250,000,000 ticks.
  const auto duration = std::chrono::duration_cast<std::chrono::steady_clock::duration>(group.duration);
  if (!sleeper_) {
    auto timer = std::make_shared<boost::asio::steady_timer>(mainExecutor(), duration);
    // The handler holds the timer's shared pointer because destroying a timer cancels its wait,
    // and the local pointer ends with this block.
    timer->async_wait([timer, completion = std::move(completion)](const boost::system::error_code&) { completion(); });
    return;
  }
  // The completion also runs when the sleeper ends with an exception, so whoever awaits the group
  // is still resumed.
  boost::asio::co_spawn(mainExecutor(), sleeper_(duration),
                        [completion = std::move(completion)](std::exception_ptr) { completion(); });
}

void AnimationContext::withDefaultAnimation(const std::function<void()>& changes) {
  NORVO_ASSERT_MAIN_THREAD();
  ++defaultAnimations_;
  changes();
}

void AnimationContext::setSleeper(Sleeper sleeper) {
  NORVO_ASSERT_MAIN_THREAD();
  sleeper_ = std::move(sleeper);
}

const std::vector<AnimationGroup>& AnimationContext::history() const {
  NORVO_ASSERT_MAIN_THREAD();
  return history_;
}

std::size_t AnimationContext::defaultAnimationCount() const {
  NORVO_ASSERT_MAIN_THREAD();
  return defaultAnimations_;
}

}  // namespace platform::macos
