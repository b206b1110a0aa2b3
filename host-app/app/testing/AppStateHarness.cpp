/*
 * Runs an AppState on the main loop with clocks, machine and host probe under the test's control,
 * and records its state changes. run() posts the creation and blocks in the loop until stop() has
 * drained both queues and ended it. A test calls stop() from one of its hooks, or the watchdog
 * does; it must happen before the harness is destroyed.
 */
#include "host-app/app/testing/AppStateHarness.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "host-app/runtime/Hop.h"

namespace norvo::app::testing {

std::chrono::system_clock::time_point VirtualWallClock::now() const {
  // 1 January 2027, 00:00 UTC, when the virtual clock starts.
  const std::chrono::system_clock::time_point start{std::chrono::seconds(1798761600)};
  // With the virtual clock at 90 s and a jump of 3600 s the result is 01:01:30 on that day. The
  // jump moves only this clock, not the one used for sleeping.
  return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_->now().time_since_epoch()) +
         std::chrono::seconds(jumpedSeconds_.load());
}

AppStateHarness::AppStateHarness() = default;

AppStateHarness::~AppStateHarness() {
  EXPECT_EQ(nullptr, appState) << "stop() destroys the state object on the main loop";
  // The hook captures this harness, so it must not stay in the clock once the harness is gone.
  clock->setSleepHook({});
}

boost::asio::awaitable<bool> AppStateHarness::probeHost(std::string address) {
  hostProbeBegan = true;
  hostProbeAddresses.push_back(address);
  // Read at each probe, so a test can change the answer between polls.
  co_return hostReachable;
}

void AppStateHarness::run(std::function<void(vm::Clock::Duration)> afterPoll, std::function<void()> afterCreation) {
  if (afterPoll) {
    clock->setSleepHook([this, afterPoll](vm::Clock::Duration interval, size_t) {
      // Only the polling loop sleeps on the main loop; the fake guest's sleeps run on the VM queue.
      if (mainLoop.isCurrent()) afterPoll(interval);
    });
  }
  // Posted rather than called, so the state object is created on the main loop once it runs below.
  boost::asio::post(mainLoop.executor(), [this, afterCreation] {
    AppState::Environment environment{
        .mainLoop = mainLoop,
        .vmQueue = vmQueue,
        .makeVirtualMachine =
            [this]() -> std::shared_ptr<AppVirtualMachine> {
          // Checked at each attempt to make a machine, so a failure set or cleared later affects
          // the next attempt.
          if (makeFailure) std::rethrow_exception(makeFailure);
          return machine;
        },
        .continuousClock = clock,
        .wallClock = wallClock,
        .checkHostHealth = [this](std::string address) { return probeHost(std::move(address)); },
        .pasteboard = pasteboard,
    };
    appState = AppState::create(std::move(environment));
    // The state at this moment is not recorded, only the notifications after it.
    watchingState_ = appState->serverState().observe(
        [this](const ServerState& state) { stateChanges.push_back(state.description()); });
    if (afterCreation) afterCreation();
  });
  // Counts real time, so a run whose virtual clock stands still ends too.
  boost::asio::steady_timer watchdog(mainLoop.executor(), std::chrono::seconds(30));
  watchdog.async_wait([this](boost::system::error_code cancelled) {
    if (cancelled) return;
    ADD_FAILURE() << "the run did not stop within 30 s";
    stop();
  });
  mainLoop.run();
}

void AppStateHarness::stop() {
  mainLoop.assertIsCurrent();
  watchingState_.reset();
  appState.reset();
  // A few round trips through both queues let the work already started finish.
  vm::startTask(
      mainLoop.executor(),
      [](AppStateHarness* harness) -> boost::asio::awaitable<void> {
        // Each round passes once through the VM queue and once through the main loop, giving work
        // queued earlier its turn. The loop stops only afterwards, as handlers left in a stopped
        // loop would not run.
        for (int round = 0; round < 5; ++round) {
          auto nothing = []() -> boost::asio::awaitable<void> { co_return; }();
          co_await vm::runOn(harness->vmQueue.executor(), std::move(nothing));
          co_await boost::asio::post(harness->mainLoop.executor(), boost::asio::use_awaitable);
        }
        harness->mainLoop.stop();
      }(this),
      platform::macos::Logger("tests", "AppStateHarness"), "stop");
}

std::string AppStateHarness::render() const {
  std::string text = appState->serverState().get().description();
  for (const std::string& warning : appState->warnings().get()) text += " | ! " + warning;
  return text;
}

}  // namespace norvo::app::testing
