// The health-check state machine in virtual time: each scenario is a list of polls, each poll a
// script of what the guest and the host probe answer, and the state it must leave behind.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host-app/app/testing/AppStateHarness.h"

namespace norvo::app {
namespace {

using namespace std::chrono_literals;
using testing::AppStateHarness;
using GuestAnswers = testing::FakeAppVirtualMachine::GuestAnswers;

// Drives the app's state machine through scripted polls on an AppStateHarness and compares text
// renderings of what each poll left behind. Most tests hand a table of polls to runScenario; a few
// run the harness directly to look at probe addresses, request times or overlap. The harness calls
// back after a poll with the interval until the next one, and that callback is where the state is
// read and the next poll's answers are put in place. The answers for the first poll must therefore
// be set before the run begins, and the last callback must stop the harness.
const GuestAnswers healthy{"10.0.0.5", true};
// The address request succeeds and the guest probe fails, so the resulting state still carries the
// address.
const GuestAnswers unhealthy{"10.0.0.5", false};
const GuestAnswers noAddress{std::nullopt, false};
constexpr bool reachable = true;
constexpr bool unreachable = false;

// Both warnings begin with their own separator because the rows join them by plain concatenation
// between the state and " | next ...". The order of joining is thus part of what is checked.
const std::string unreachableWarning = " | ! Norvo Vesk cannot be reached from your Mac. Is networking set up correctly?";
// Ethernet is the display name that the interface scenario gives to en0. The row for en7 spells
// out its own text because there the id takes the place of the name.
const std::string ethernetWarning = " | ! The selected network interface (Ethernet) is not connected.";

// The rows fill this by position, so the order of the fields matters. A row that needs `before`
// has to write out `times` as well, even when it is 1.
struct Poll {
  // Only printed when the poll fails, to tell which row of the table went wrong.
  const char* why;
  GuestAnswers guest;
  bool hostReachable;
  // The state after the poll, then its warnings, then the interval until the next poll.
  std::string expected;
  // Repeats the same row as that many separate polls, each checked against `expected`. A `before`
  // on a repeated row would run ahead of each repetition.
  int times = 1;
  // Run on the main loop after the previous poll, before this one.
  std::function<void(AppStateHarness&)> before = {};
};

// Filled with designated initializers, which must follow the order of declaration: name, polls,
// stateChanges, setUp.
struct Scenario {
  const char* name;
  // Needs at least one poll, since runScenario prepares the front one without asking.
  std::vector<Poll> polls;
  // When not empty: every value of serverState that reached the observers, in order.
  std::vector<std::string> stateChanges = {};
  // Runs once, before the first poll is prepared and before the harness starts.
  std::function<void(AppStateHarness&)> setUp = {};
};

// Cuts off fractions, so an interval of 1.5 s would also read "1s".
std::string seconds(std::chrono::nanoseconds interval) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(interval).count()) + "s";
}

void runScenario(const Scenario& scenario) {
  // Some tests run two scenarios; the name tells their failures apart.
  SCOPED_TRACE(scenario.name);
  AppStateHarness harness;
  if (scenario.setUp) scenario.setUp(harness);
  // Pointers suffice: the scenario outlives this call and its vector doesn't change meanwhile.
  std::vector<const Poll*> polls;
  // Unrolls the repetitions, so that polls[i] belongs to the i-th callback: a row with times = 300
  // fills 300 entries.
  for (const Poll& poll : scenario.polls) polls.insert(polls.end(), poll.times, &poll);
  // Puts the answers in place first and then runs `before`, so a `before` may still change what
  // the poll will meet.
  auto prepare = [&](const Poll& poll) {
    harness.machine->answer(poll.guest);
    harness.hostReachable = poll.hostReachable;
    if (poll.before) poll.before(harness);
  };
  // The callback comes only after a poll, too late for the first one's answers.
  prepare(*polls.front());
  std::vector<std::string> observed;
  harness.run([&](std::chrono::nanoseconds interval) {
    // Rendered before the next row's `before` runs. What that step changes at once, such as a stop
    // with an error, is therefore missing here and shows up only in stateChanges.
    observed.push_back(harness.render() + " | next " + seconds(interval));
    // Ends the run after the last scripted poll; going on would read past the end of `polls`.
    if (observed.size() == polls.size()) return harness.stop();
    // The finished poll is already counted, so the size is the index of the next one: after the
    // first poll it is 1, which selects polls[1].
    prepare(*polls[observed.size()]);
  });
  // The loop below indexes both vectors by the same i, so a run that ended early must leave here.
  ASSERT_EQ(polls.size(), observed.size());
  for (size_t i = 0; i < polls.size(); ++i) {
    if (polls[i]->expected == observed[i]) continue;
    // The number counts unrolled polls. In the start-up time-out scenario, "poll 301" is the
    // second row, at 300 s, because the first row stands for 300 polls.
    ADD_FAILURE() << "poll " << i + 1 << " (" << polls[i]->why << ")\n  expected: " << polls[i]->expected
                  << "\n  observed: " << observed[i];
    break;  // the polls after the first wrong one say little
  }
  // Checked even after a wrong poll, so one failing run reports both.
  if (!scenario.stateChanges.empty()) {
    EXPECT_EQ(scenario.stateChanges, harness.stateChanges);
  }
}

TEST(ServerState, EqualOnlyInCaseAndEveryPayload) {
  EXPECT_EQ(ServerState::starting(), ServerState::starting(std::nullopt));
  EXPECT_NE(ServerState::starting(), ServerState::starting("0.0.0.0")) << "an absent address equals only an absent one";
  EXPECT_NE(ServerState::starting("10.0.0.5"), ServerState::running("10.0.0.5"));
  EXPECT_NE(ServerState::error("10.0.0.5", "Health check failed"), ServerState::error(std::nullopt, "Health check failed"));
  // Case and address agree here; the message alone makes the difference.
  EXPECT_NE(ServerState::error("10.0.0.5", "Health check failed"), ServerState::error("10.0.0.5", "Stopped"));
  EXPECT_EQ(ServerState::error("10.0.0.5", "Stopped"), ServerState::error("10.0.0.5", "Stopped"));
}

TEST(AppStateScenario, AfterAFirstPassThreeFailingPollsInARowShowAnError) {
  // Failures of the address request and of the guest probe add to one count: one of the first and
  // two of the second make three. The eleven polls give ten state changes, because the second pass
  // repeats the state before it.
  runScenario({
      .name = "failure count after the first pass",
      .polls =
          {
              {"the first passing poll", healthy, reachable, "running 10.0.0.5 | next 60s"},
              {"running again notifies nobody", healthy, reachable, "running 10.0.0.5 | next 60s"},
              {"1st failure, of the address request", noAddress, reachable, "starting | next 1s"},
              {"2nd failure, of the guest probe: keeps the address", unhealthy, reachable,
               "starting 10.0.0.5 | next 1s"},
              {"3rd failure, of the guest probe", unhealthy, reachable,
               "error 10.0.0.5 'Health check failed' | next 1s"},
              {"4th failure, of the address request", noAddress, reachable,
               "error 'Could not connect to virtual machine' | next 1s"},
              {"a pass shows running at once and clears the count", healthy, reachable,
               "running 10.0.0.5 | next 60s"},
              {"1st failure again", unhealthy, reachable, "starting 10.0.0.5 | next 1s"},
              {"2nd", noAddress, reachable, "starting | next 1s"},
              {"3rd, of the address request", noAddress, reachable,
               "error 'Could not connect to virtual machine' | next 1s"},
              {"running again", healthy, reachable, "running 10.0.0.5 | next 60s"},
          },
      .stateChanges = {"running 10.0.0.5", "starting", "starting 10.0.0.5", "error 10.0.0.5 'Health check failed'",
                       "error 'Could not connect to virtual machine'", "running 10.0.0.5", "starting 10.0.0.5",
                       "starting", "error 'Could not connect to virtual machine'", "running 10.0.0.5"},
  });
}

TEST(AppStateScenario, AServerThatNeverPassedTimesOutAfterMoreThan300Seconds) {
  // Shared without the word "error", since the address, when there is one, goes between the two.
  const std::string timedOut = "'Startup timeout: service did not become healthy'";
  // The limit is strict: 300 s still counts as starting, 301 s does not. By the late pass 302
  // failures have piled up, so the "starting" after it shows that the pass cleared them.
  runScenario({
      .name = "start-up time-out",
      .polls =
          {
              {"polls at 0 s to 299 s, whatever their failures add up to", unhealthy, reachable,
               "starting 10.0.0.5 | next 1s", 300},
              {"at exactly 300 s still starting", noAddress, reachable, "starting | next 1s"},
              {"at 301 s, the guest probe failing", unhealthy, reachable, "error 10.0.0.5 " + timedOut + " | next 1s"},
              {"every later failure of start-up shows it again", noAddress, reachable,
               "error " + timedOut + " | next 1s"},
              {"a late first pass still shows running", healthy, reachable, "running 10.0.0.5 | next 60s"},
              {"and resets the count grown during start-up", unhealthy, reachable, "starting 10.0.0.5 | next 1s"},
          },
  });
}

TEST(AppStateScenario, TheStartupTimeOutFollowsTheWallClock) {
  // With the jump, the second poll is at 1 + 299 = 300 s, still within the limit, and the third at
  // 301 s. Measured by elapsed time alone, the third would be at 2 s and still starting.
  runScenario({
      .name = "the Mac's clock set forward",
      .polls =
          {
              {"at 0 s", unhealthy, reachable, "starting 10.0.0.5 | next 1s"},
              {"at 1 s, with the clock set 299 s forward: exactly 300 s", unhealthy, reachable,
               "starting 10.0.0.5 | next 1s",
               1, [](AppStateHarness& harness) { harness.wallClock->jump(299s); }},
              {"one second later", unhealthy, reachable,
               "error 10.0.0.5 'Startup timeout: service did not become healthy' | next 1s"},
          },
  });
}

TEST(AppStateScenario, TheMacIsWarnedOnlyWhenItsProbeFailsMoreThan60SecondsAfterTheFirstPass) {
  // The jump of 3600 s must not bring the warning on, so this grace, unlike the start-up time-out,
  // doesn't follow the wall clock.
  runScenario({
      .name = "host probe grace, running throughout",
      .polls =
          {
              {"the first pass, at 0 s", healthy, unreachable, "running 10.0.0.5 | next 60s"},
              {"at exactly 60 s; setting the wall clock forward changes nothing", healthy, unreachable,
               "running 10.0.0.5 | next 60s", 1, [](AppStateHarness& harness) { harness.wallClock->jump(3600s); }},
              {"at 120 s", healthy, unreachable, "running 10.0.0.5" + unreachableWarning + " | next 60s"},
              {"a failing guest probe drops the warning", unhealthy, unreachable, "starting 10.0.0.5 | next 1s"},
              {"the grace never restarts", healthy, unreachable,
               "running 10.0.0.5" + unreachableWarning + " | next 60s"},
              {"reachable again", healthy, reachable, "running 10.0.0.5 | next 60s"},
          },
  });
  // Passing polls are 60 s apart, so 61 s can only be reached through a failed poll, whose
  // interval is 1 s: 60 + 1 = 61, just over the grace.
  runScenario({
      .name = "host probe grace, just past 60 s",
      .polls =
          {
              {"the first pass, at 0 s", healthy, unreachable, "running 10.0.0.5 | next 60s"},
              {"at 60 s the guest probe fails", unhealthy, unreachable, "starting 10.0.0.5 | next 1s"},
              {"at 61 s", healthy, unreachable, "running 10.0.0.5" + unreachableWarning + " | next 60s"},
          },
  });
}

TEST(AppStateScenario, AnExplicitlySelectedInterfaceThatIsNotConnectedIsWarnedAbout) {
  // The polls fall at 0, 60, 120 and 121 s, so by the fourth the 60 s grace is over and both
  // warnings can appear together.
  runScenario({
      .name = "interface warning",
      .polls =
          {
              {"selected and connected", healthy, reachable, "running 10.0.0.5 | next 60s"},
              {"its link went down: named by its display name", healthy, reachable,
               "running 10.0.0.5" + ethernetWarning + " | next 60s",
               1, [](AppStateHarness& harness) { harness.machine->setConnected({"en1"}); }},
              {"a failed address request keeps only this warning", noAddress, unreachable,
               "starting" + ethernetWarning + " | next 1s"},
              {"with the Mac's warning, the interface comes first", healthy, unreachable,
               "running 10.0.0.5" + ethernetWarning + unreachableWarning + " | next 60s"},
              {"an id missing from the list is named by the id", healthy, reachable,
               "running 10.0.0.5 | ! The selected network interface (en7) is not connected. | next 60s",
               1, [](AppStateHarness& harness) { harness.appState->selectNetworkInterface("en7"); }},
              {"chosen automatically: no warning", healthy, reachable, "running 10.0.0.5 | next 60s", 1,
               [](AppStateHarness& harness) { harness.preferences.setNetworkInterfaceExplicitlySelected(false); }},
          },
      .setUp =
          [](AppStateHarness& harness) {
            // en0 is the selected interface here, which is why the warning speaks of Ethernet once
            // only en1 is connected.
            harness.machine->setInterfaces({{{"en0", "Ethernet"}, {"en1", "Wi-Fi"}}, "en0"});
            harness.machine->setConnected({"en0", "en1"});
            // The warning depends on this flag; the last row clears it and the warning goes,
            // though en7 is still not connected.
            harness.preferences.setNetworkInterfaceExplicitlySelected(true);
          },
  });
}

TEST(AppStateScenario, AStopWithAnErrorShowsUntilTheNextPoll) {
  runScenario({
      .name = "machine stopped with an error",
      .polls =
          {
              {"running", healthy, reachable, "running 10.0.0.5 | next 60s"},
              {"stopped with an error; the next poll replaces it", healthy, reachable, "running 10.0.0.5 | next 60s",
               1, [](AppStateHarness& harness) { harness.machine->stopWithError("The machine stopped"); }},
              {"1st failure", noAddress, reachable, "starting | next 1s"},
              {"stopped again, without an address to keep", unhealthy, reachable, "starting 10.0.0.5 | next 1s", 1,
               [](AppStateHarness& harness) { harness.machine->stopWithError("Stopped again"); }},
          },
      .stateChanges = {"running 10.0.0.5", "error 10.0.0.5 'The machine stopped'", "running 10.0.0.5", "starting",
                       "error 'Stopped again'", "starting 10.0.0.5"},
  });
}

TEST(AppStateScenario, AGuestWithoutAddressIsProbedAtThatAddressAndShownRunning) {
  AppStateHarness harness;
  // The address request succeeds with this value, so it is treated as an address and not as a
  // failure.
  harness.machine->answer({"0.0.0.0", true});
  std::string observed;
  harness.run([&](auto) {
    observed = harness.render();
    harness.stop();
  });
  EXPECT_EQ("running 0.0.0.0", observed);
  EXPECT_EQ(std::vector<std::string>{"0.0.0.0"}, harness.hostProbeAddresses);
  // The guest's own check goes to localhost whatever address was reported; only the host probe
  // uses the address.
  EXPECT_EQ(1, harness.machine->countOf("checkHealth http://localhost:4859"));
}

TEST(AppStateScenario, PollsAreCountedFromTheEndOfThePreviousPoll) {
  AppStateHarness harness;
  harness.machine->setGuestProbeDuration(5s);  // each poll takes 5 s
  // The intervals that follow are 60 s, 60 s and 1 s; the fourth poll only marks when the third
  // interval ended.
  const std::vector<GuestAnswers> answers = {healthy, healthy, unhealthy, unhealthy};
  size_t polls = 0;
  harness.machine->answer(answers[0]);
  harness.run([&](auto) {
    // After the increment, `polls` is both the number of finished polls and the index of the next
    // answer.
    if (++polls == answers.size()) return harness.stop();
    harness.machine->answer(answers[polls]);
  });
  std::vector<long> startedAt;
  for (auto time : harness.machine->addressRequestTimes()) {
    startedAt.push_back(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
  }
  // Worked out: 0 + 5 + 60 = 65, 65 + 5 + 60 = 130, and after the failing third poll 130 + 5 + 1 =
  // 136. Counting from the start of each poll would give 0, 60, 120, 121.
  EXPECT_EQ((std::vector<long>{0, 65, 130, 136}), startedAt) << "5 s of poll, then 60 s or 1 s of sleep";
}

TEST(AppStateScenario, TheTwoProbesRunAtTheSameTime) {
  AppStateHarness harness;
  harness.machine->answer(healthy);
  // The guest probe answers only after the host probe has begun: one after the other, it fails.
  harness.machine->holdGuestProbeUntil([&] { return harness.hostProbeBegan.load(); });
  std::string observed;
  harness.run([&](auto) {
    observed = harness.render();
    harness.stop();
  });
  EXPECT_EQ("running 10.0.0.5", observed);
}

}  // namespace
}  // namespace norvo::app
