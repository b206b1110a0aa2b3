// norvo-vesk and vmhost-cli stopped during start-up, on the stand-in machine with the test bundle
// (root: the guest gets a namespace and a link of its own): whenever they end by quit, SIGINT or
// SIGTERM, nothing of the guest is left; a run killed outright leaves its guest behind until the
// next start; and a second launch beside a running one changes nothing of the first.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/testing/RequireRoot.h"
#include "tests/acceptance/StartUpHome.h"

namespace norvo::acceptance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::macos::testing::readFileText;

class StartUpStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StartUpStopTest, LeavesNoProcessNamespaceLinkOrFolder) {
  NORVO_REQUIRE_ROOT();
  checkStopLeavesNothing(StartUpHome(NORVO_TEST_BUNDLE_DIR), GetParam());
}

// The moments: the data disk is being copied (before the guest starts), the guest has started but
// its agent is not up, the start is connecting (between attempts), and the agent has answered.
INSTANTIATE_TEST_SUITE_P(
    Moments, StartUpStopTest,
    ::testing::Values(StopCase{"norvo-vesk", "quit", "Copying data disk", false, 0},
                      StopCase{"norvo-vesk", "quit", "VM started", true, 0},
                      StopCase{"norvo-vesk", "quit", "(attempt 2/30)", true, 0},
                      StopCase{"norvo-vesk", "quit", "Successfully connected", false, 0},
                      StopCase{"norvo-vesk", "SIGINT", "Copying data disk", false, 0},
                      StopCase{"norvo-vesk", "SIGINT", "VM started", true, 0},
                      StopCase{"norvo-vesk", "SIGINT", "(attempt 2/30)", true, 0},
                      StopCase{"norvo-vesk", "SIGTERM", "(attempt 2/30)", true, 0},
                      StopCase{"vmhost-cli", "SIGINT", "Copying data disk", false, 128 + SIGINT},
                      StopCase{"vmhost-cli", "SIGINT", "VM started", true, 128 + SIGINT},
                      StopCase{"vmhost-cli", "SIGINT", "(attempt 2/30)", true, 128 + SIGINT},
                      StopCase{"vmhost-cli", "SIGINT", "ip=", false, 0},
                      StopCase{"vmhost-cli", "SIGTERM", "VM started", true, 128 + SIGTERM},
                      StopCase{"vmhost-cli", "SIGTERM", "(attempt 2/30)", true, 128 + SIGTERM}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return stopCaseName(param.param, param.index); });

TEST(StartUpLeftovers, ARunKilledOutrightLeavesItsGuestUntilTheNextStartRemovesIt) {
  NORVO_REQUIRE_ROOT();
  StartUpHome home(NORVO_TEST_BUNDLE_DIR);
  home.delayAgent(30);
  auto killed = home.launchApp();
  ASSERT_TRUE(home.logShowsSoon("VM started")) << readFileText(home.log());
  const std::vector<std::string> links = StartUpHome::linksOf(killed->pid());
  killed->sendSignal(SIGKILL);
  ASSERT_EQ(killed->waitForExit(10s), 128 + SIGKILL);
  const std::string left = home.leftoversNow(killed->pid(), links);
  EXPECT_NE(left.find("process "), std::string::npos) << left;
  EXPECT_NE(left.find("folder "), std::string::npos) << left;
  EXPECT_NE(left.find("namespace "), std::string::npos) << left;

  fs::remove(home.root() / "data" / "Norvo Vesk" / "Data" / "agent-delay");
  auto next = home.launchCli(/*once=*/true);
  EXPECT_EQ(next->waitForExit(kAgentConnectLimit), 0) << next->output();
  EXPECT_EQ(home.leftovers(killed->pid(), links), "");
}

// The settings, data disk, log and socket folder of a running app, as a second launch could spoil
// them. The log may grow, with the first app's own lines.
std::map<std::string, std::string> stateOf(const StartUpHome& home) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    if (entry.path() == home.log()) continue;
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string facts = std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
                        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    if (entry.is_regular_file() && info.st_size < 4096) facts += " " + readFileText(entry.path());
    state[entry.path().string()] = facts;
  }
  return state;
}

TEST(SecondLaunch, BesideARunningAppExitsNonZeroWithAClearMessageAndChangesNothingOfTheFirst) {
  NORVO_REQUIRE_ROOT();
  StartUpHome home(NORVO_TEST_BUNDLE_DIR);
  auto first = home.launchApp();
  ASSERT_TRUE(home.logShowsSoon("Successfully connected to guest agent")) << readFileText(home.log());
  first->collect(2s);  // the first polls and the settings they write
  const auto before = stateOf(home);
  const std::string expected = "Norvo Vesk is already running with the settings in " +
                               (home.root() / "config" / "norvo-defaults").string() + " (process " +
                               std::to_string(first->pid()) + ")";

  struct Second {
    const char* what;
    std::vector<std::string> argv;
  } seconds[] = {
      {"the app", {NORVO_VESK}},
      {"the app showing the first-launch popover", {NORVO_VESK, "--first-launch"}},
      {"vmhost-cli", {VMHOST_CLI, "run", "--bundle", NORVO_TEST_BUNDLE_DIR, "--once"}},
  };
  for (const Second& second : seconds) {
    SCOPED_TRACE(second.what);
    std::vector<std::string> argv{"env", "NORVO_UI=console"};
    const auto environment = home.environment();
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), second.argv.begin(), second.argv.end());
    const auto result = platform::posix::runProgram(argv, 10s);
    EXPECT_EQ(result.exitStatus, 1) << result.output;
    EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
  }
  EXPECT_EQ(stateOf(home), before);
  EXPECT_EQ(home.logCount("Machine backend:"), 1u) << "a second machine was made";

  // The first runs on as before, and once it has quit the settings are free again.
  first->send("menu");
  EXPECT_TRUE(first->expect("Quit  <xmark>  [q]", 5s)) << first->output();
  first->send("quit");
  EXPECT_EQ(first->waitForExit(20s), 0);
  auto next = home.launchApp();
  EXPECT_TRUE(home.logShowsSoon("Successfully connected to guest agent", 2)) << next->output();
  next->send("quit");
  EXPECT_EQ(next->waitForExit(20s), 0) << next->output();
}

}  // namespace
}  // namespace norvo::acceptance
