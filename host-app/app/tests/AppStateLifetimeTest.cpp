// The state object's start, actions and end: a start failure that stays, the interface list and
// its monitor, the pasteboard, and destruction while work is under way.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "host-app/app/testing/AppStateHarness.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/vm/NorvoVMError.h"

namespace norvo::app {
namespace {

using namespace std::chrono_literals;
using testing::AppStateHarness;

const vm::InterfaceListing twoInterfaces{{{"en0", "Ethernet"}, {"en1", "Wi-Fi"}}, "en0"};

// Stops the run as soon as the state is an error.
void stopOnError(AppStateHarness& harness, std::vector<Observation>& keep) {
  // The observation goes into the caller's vector so that watching outlasts this function.
  keep.push_back(harness.appState->serverState().observe([&harness](const ServerState& state) {
    if (state.isError()) harness.stop();
  }));
}

// One way for the start to fail, with the rendered state and the log line it must lead to.
struct StartFailureCase {
  const char* what;
  bool failMaking;  // else the start fails
  std::exception_ptr failure;
  std::string expected;
  std::string logLine;
};

// Covers both places a start can fail: while the machine is being made, and in its start(). Either
// way the state must go straight to the error, with no address request, no error handler installed
// and no sleep on the clock.
TEST(AppStateLifetime, AFailedStartIsShownAsAnErrorForTheWholeRun) {
  const StartFailureCase cases[] = {
      {"making the machine fails", true,
       std::make_exception_ptr(vm::NorvoVMError(vm::NorvoVMErrorCase::missingKernel)),
       "error 'The Linux kernel file is missing'", "Failed to start VM: The Linux kernel file is missing"},
      {"the guest agent is never reached", false,
       std::make_exception_ptr(std::runtime_error("Guest agent client is not connected")),
       "error 'Guest agent client is not connected'", "Failed to start VM: Guest agent client is not connected"},
  };
  for (const StartFailureCase& row : cases) {
    SCOPED_TRACE(row.what);
    // Made anew for each row, so a line logged by one case cannot satisfy the next.
    platform::logging::LogCapture log;
    AppStateHarness harness;
    if (row.failMaking) {
      harness.makeFailure = row.failure;
    } else {
      harness.machine->failStart(row.failure);
    }
    std::vector<Observation> keep;
    // No poll is expected, so there is no poll callback to stop the run; the observer does it when
    // the error arrives.
    harness.run({}, [&] { stopOnError(harness, keep); });
    EXPECT_EQ(std::vector<std::string>{row.expected}, harness.stateChanges);
    EXPECT_TRUE(harness.clock->sleeps().empty()) << "no polling";
    EXPECT_EQ(0, harness.machine->countOf("getIPAddress"));
    EXPECT_EQ(0, harness.machine->countOf("setOnError"));
    EXPECT_TRUE(log.contains(row.logLine));
  }
}

// The first poll changes the machine's list and sets off two link events; the run goes on to a
// second poll so that the refreshes they cause can finish before the results are checked.
TEST(AppStateLifetime, TheInterfaceListFollowsTheMachineAndTheMonitor) {
  AppStateHarness harness;
  harness.machine->answer({"10.0.0.5", true});
  harness.machine->setInterfaces(twoInterfaces);
  std::vector<std::string> listChanges;
  Observation watchingList;
  int polls = 0;
  harness.run([&](auto) {
    switch (++polls) {
      case 1:
        // The first refresh ran after the start.
        EXPECT_EQ(twoInterfaces.interfaces, harness.appState->availableNetworkInterfaces().get());
        EXPECT_EQ(std::optional<std::string>("en0"), harness.appState->selectedNetworkInterfaceId().get());
        // Notes the last id of each published list. The starting list ends in en1, so an entry for
        // it would show that observing reports the current value too.
        watchingList = harness.appState->availableNetworkInterfaces().observe(
            [&](const auto& list) { listChanges.push_back(list.empty() ? "" : list.back().id); });
        // Set before the link events, because a refresh returns whatever listing is scripted when
        // it runs.
        harness.machine->setInterfaces({{{"en0", "Ethernet"}, {"en1", "Wi-Fi"}, {"en2", "USB"}}, "en0"});
        harness.dynamicStore->setLinkActive("en2", true);  // the monitor hears of it
        harness.dynamicStore->setLinkActive("en2", false);  // same list: nobody is told
        break;
      case 2:
        harness.stop();
        break;
    }
  });
  // The refresh after the first event publishes the list ending in en2; the second finds the same
  // list and adds no entry.
  EXPECT_EQ(std::vector<std::string>{"en2"}, listChanges);
  // One refresh after the start and one for each of the two link events.
  EXPECT_EQ(3, harness.machine->countOf("refreshNetworkInterfaces"));
  EXPECT_EQ(0, harness.dynamicStore->watchCount()) << "the monitor stopped with the state object";
}

TEST(AppStateLifetime, SelectingAnInterfacePublishesItAtOnceAndTellsTheMachine) {
  AppStateHarness harness;
  harness.machine->answer({"10.0.0.5", true});
  harness.machine->setInterfaces(twoInterfaces);
  // The callbacks run in the opposite order to how they are written: the second right after
  // creation, the first when the polling loop goes to sleep.
  harness.run(
      [&](auto) {
        harness.appState->selectNetworkInterface("en1");
        // Read without returning to the main loop, so the selection must be published within the
        // call and cannot wait for the VM queue.
        EXPECT_EQ(std::optional<std::string>("en1"), harness.appState->selectedNetworkInterfaceId().get());
        EXPECT_TRUE(harness.preferences.getNetworkInterfaceExplicitlySelected());
        harness.stop();
      },
      [&] {
        harness.appState->selectNetworkInterface("en1");  // before the machine has started
        EXPECT_EQ(std::nullopt, harness.appState->selectedNetworkInterfaceId().get());
        EXPECT_FALSE(harness.preferences.getNetworkInterfaceExplicitlySelected());
      });
  // Two selections were made, but the one before the start must not reach the machine, neither at
  // once nor later.
  EXPECT_EQ(1, harness.machine->countOf("selectNetworkInterface en1"));
}

TEST(AppStateLifetime, CopyingTheAddressNeedsAnAddress) {
  AppStateHarness harness;
  harness.machine->answer({"10.0.0.5", true});
  harness.run(
      [&](auto) {
        harness.appState->copyIPAddress();
        EXPECT_EQ(std::optional<std::string>("10.0.0.5"), harness.pasteboard.string());
        harness.stop();
      },
      [&] {
        // A known text makes an unwanted copy visible, even one that would write an empty string.
        harness.pasteboard.setString("left alone");
        // The count also shows a write that leaves the same text behind.
        const long before = harness.pasteboard.changeCount();
        harness.appState->copyIPAddress();  // starting, no address
        EXPECT_EQ(before, harness.pasteboard.changeCount());
        EXPECT_EQ(std::optional<std::string>("left alone"), harness.pasteboard.string());
      });
}

// The state object is destroyed while the guest probe is inside its 5 s sleep, then the machine
// reports an error. The poll must end there without a further call to the machine or a published
// state.
TEST(AppStateLifetime, DestroyingTheStateMidPollLeavesNothingBehind) {
  AppStateHarness harness;
  harness.machine->answer({"10.0.0.5", true});
  harness.machine->setGuestProbeDuration(5s);
  std::vector<std::string> callsAtDestruction;
  // The guest probe's sleep runs on the VM queue; the state object goes while it is under way.
  harness.clock->setSleepHook([&](auto, size_t index) {
    // Index 0 is the probe's own sleep, the first on this clock; later sleeps must not stop the
    // harness again.
    if (index != 0) return;
    // The hook is on the VM queue here, while stop() and the state object belong to the main loop.
    boost::asio::post(harness.mainLoop.executor(), [&] {
      // Copied before stop(), so that a call made during or after destruction shows up as a
      // difference.
      callsAtDestruction = harness.machine->calls();
      harness.stop();
      harness.machine->stopWithError("too late");  // reaches a handler whose owner is gone
    });
  });
  // Called without a poll callback, which would take the place of the sleep hook set above.
  harness.run();
  EXPECT_EQ(callsAtDestruction, harness.machine->calls()) << "no call after destruction";
  EXPECT_EQ(std::vector<std::string>{}, harness.stateChanges);
  EXPECT_EQ(0, harness.dynamicStore->watchCount());
  // The one sleep is the probe's; a second would mean that the polling loop had finished a poll
  // and gone on.
  EXPECT_EQ(1u, harness.clock->sleeps().size()) << "the polling loop never slept";
}

}  // namespace
}  // namespace norvo::app
