#pragma once
// Everything an AppState test needs around the state object: a main loop on the test's thread
// (the process's first, as the pasteboard wants), a VM queue, virtual clocks, a fake machine, a
// scripted host probe, a fake dynamic store and in-memory preferences.
//
//   AppStateHarness harness;
//   harness.machine->answer({"10.0.0.5", true});
//   harness.run([&](auto interval) { ...; harness.stop(); });
//
// Only on the test's thread; the hooks it calls run on the main loop.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host-app/app/AppState.h"
#include "host-app/app/testing/FakeAppVirtualMachine.h"
#include "platform/macos/appkit/Pasteboard.h"
#include "platform/macos/systemconfiguration/FakeDynamicStore.h"
#include "host-app/runtime/DependencyContainer.h"
#include "host-app/runtime/MainLoop.h"
#include "host-app/vm/PreferencesClient.h"
#include "host-app/runtime/VMActor.h"
#include "host-app/runtime/testing/VirtualClock.h"

namespace norvo::app::testing {

// A date that moves with the virtual clock and can be set forward, as a user may set the Mac's
// clock. Safe for concurrent use.
class VirtualWallClock final : public WallClock {
 public:
  explicit VirtualWallClock(std::shared_ptr<vm::testing::VirtualClock> clock) : clock_(std::move(clock)) {}
  std::chrono::system_clock::time_point now() const override;
  void jump(std::chrono::seconds forward) { jumpedSeconds_ += forward.count(); }

 private:
  std::shared_ptr<vm::testing::VirtualClock> clock_;
  std::atomic<long long> jumpedSeconds_{0};
};

class AppStateHarness {
 public:
  AppStateHarness();
  ~AppStateHarness();

  // Creates the state object on the main loop, runs `afterCreation` there, and runs the loop until
  // stop(). `afterPoll`, when given, becomes the clock's sleep hook: it runs on the main loop each
  // time the polling loop goes to sleep, with the interval it chose. A run that has not stopped
  // after 30 s of real time fails the test and stops.
  void run(std::function<void(vm::Clock::Duration interval)> afterPoll = {},
           std::function<void()> afterCreation = {});
  // On the main loop: destroys the state object, lets what it started settle on both queues, then
  // stops the loop.
  void stop();

  // The state in one line: "running 10.0.0.5 | ! <warning> | ! <warning>".
  std::string render() const;

  vm::MainLoop mainLoop;
  vm::VMActor vmQueue{"com.norvo.vesk.tests.vm-actor"};
  const std::shared_ptr<vm::testing::VirtualClock> clock = std::make_shared<vm::testing::VirtualClock>();
  const std::shared_ptr<VirtualWallClock> wallClock = std::make_shared<VirtualWallClock>(clock);
  const std::shared_ptr<FakeAppVirtualMachine> machine = std::make_shared<FakeAppVirtualMachine>(vmQueue, clock);
  // When set, making the machine throws this instead.
  std::exception_ptr makeFailure;
  // What the host probe answers; the addresses it was asked to probe. Main loop only.
  bool hostReachable = true;
  std::vector<std::string> hostProbeAddresses;
  // Set once a host probe has begun. Safe from any thread.
  std::atomic<bool> hostProbeBegan{false};
  platform::macos::Pasteboard pasteboard;
  const std::shared_ptr<platform::macos::FakeDynamicStore> dynamicStore =
      std::make_shared<platform::macos::FakeDynamicStore>();
  const vm::PreferencesClient preferences = vm::PreferencesClient::inMemory();
  // Every value of serverState that reached the observers, as description() renders it.
  std::vector<std::string> stateChanges;
  std::shared_ptr<AppState> appState;

 private:
  boost::asio::awaitable<bool> probeHost(std::string address);

  platform::macos::ScopedDynamicStoreBackend backend_{dynamicStore};
  vm::ScopedDependencyOverride<vm::PreferencesKey> preferencesOverride_{preferences};
  Observation watchingState_;
};

}  // namespace norvo::app::testing
