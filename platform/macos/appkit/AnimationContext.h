#pragma once
// The animation context: groups of property changes animated over a duration with a timing
// curve. The stand-in draws no frames: the changed properties take their end values at once and
// the group completes when its duration has passed on the main loop. Time comes from a sleeper
// that tests replace (a virtual clock's sleep), so animations need take no real time.
//
//   co_await AnimationContext::shared().asyncRunAnimationGroup(
//       {std::chrono::seconds(1), TimingFunction::easeInEaseOut},
//       [&] { button->setAlphaValue(0.4); }, boost::asio::use_awaitable);
//
// Thread safety: main thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// Asio's awaitable header needs <utility> first with this standard library.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace platform::macos {

enum class TimingFunction { defaultTiming, linear, easeIn, easeOut, easeInEaseOut };

struct AnimationGroup {
  std::chrono::duration<double> duration{0.25};
  TimingFunction timing = TimingFunction::defaultTiming;
  friend bool operator==(const AnimationGroup&, const AnimationGroup&) = default;
};

class AnimationContext {
 public:
  static AnimationContext& shared();

  // Runs `changes` as one animation group, then completes (signature void()) through the token's
  // associated executor once `group.duration` has passed on the application's main loop, which
  // must be attached. Never completes inside this call.
  template <typename CompletionToken>
  auto asyncRunAnimationGroup(AnimationGroup group, std::function<void()> changes, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void()>(
        [this, group](auto handler, std::function<void()> pendingChanges) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto executor = boost::asio::get_associated_executor(*shared, mainExecutor());
          pendingChanges();
          schedule(group, [shared, executor] { boost::asio::post(executor, [shared] { (*shared)(); }); });
        },
        token, std::move(changes));
  }

  // Runs `changes` at once as the default animation of a declarative view (its withAnimation).
  void withDefaultAnimation(const std::function<void()>& changes);

  // Waits for a group's duration; run as a coroutine on the main loop.
  using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)>;
  // Replaces the sleeper (the default waits on a timer of the main loop); an empty one restores
  // the default. Groups already running keep the sleeper they started with.
  void setSleeper(Sleeper sleeper);
  // The last 1000 groups run, oldest first, and how many default animations ran.
  const std::vector<AnimationGroup>& history() const;
  std::size_t defaultAnimationCount() const;

 private:
  boost::asio::any_io_executor mainExecutor() const;
  void schedule(AnimationGroup group, std::function<void()> completion);

  std::vector<AnimationGroup> history_;
  std::size_t defaultAnimations_ = 0;
  Sleeper sleeper_;
};

}  // namespace platform::macos
