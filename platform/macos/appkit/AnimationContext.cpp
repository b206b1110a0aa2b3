#include "appkit/AnimationContext.h"

#include <boost/asio/steady_timer.hpp>

#include "appkit/Application.h"
#include "appkit/MainThread.h"
#include "appkit/ProcessObjects.h"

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
  if (holds_) {
    held_.push_back(std::move(completion));
    return;
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(
      mainExecutor(), std::chrono::duration_cast<std::chrono::steady_clock::duration>(group.duration));
  timer->async_wait([timer, completion = std::move(completion)](const boost::system::error_code&) { completion(); });
}

void AnimationContext::withDefaultAnimation(const std::function<void()>& changes) {
  NORVO_ASSERT_MAIN_THREAD();
  ++defaultAnimations_;
  changes();
}

void AnimationContext::setHoldsCompletions(bool holds) {
  NORVO_ASSERT_MAIN_THREAD();
  holds_ = holds;
}

std::size_t AnimationContext::releaseHeldCompletions() {
  NORVO_ASSERT_MAIN_THREAD();
  const auto released = std::move(held_);
  held_.clear();
  for (const auto& completion : released) completion();
  return released.size();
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
