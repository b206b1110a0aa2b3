// norvo-vesk and vmhost-cli stopped during start-up, on the stand-in machine with the test bundle
// (root: the guest gets a namespace and a link of its own): whenever they end by quit, SIGINT or
// SIGTERM, nothing of the guest is left; a run killed outright leaves its guest behind until the
// next start; and a second launch beside a running one changes nothing of the first.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/testing/RequireRoot.h"
#include "tests/acceptance/ConsoleApp.h"

namespace norvo::acceptance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::macos::testing::readFileText;

// Where the app or vmhost-cli keeps everything (settings, data, cache, log, socket folders).
class StartUpHome {
 public:
  std::vector<std::string> environment() const {
    return {"XDG_CONFIG_HOME=" + (root() / "config").string(), "XDG_DATA_HOME=" + (root() / "data").string(),
            "XDG_CACHE_HOME=" + (root() / "cache").string(),   "NORVO_LOG_FILE=" + log().string(),
            "NORVO_BUNDLE_DIR=" NORVO_TEST_BUNDLE_DIR,          "TMPDIR=" + root().string()};
  }
  const fs::path& root() const { return folder_.path(); }
  fs::path log() const { return root() / "norvo-vesk.log"; }

  // Makes the test guest wait this long before its agent starts.
  void delayAgent(int seconds) const {
    platform::macos::testing::writeFileText(root() / "data" / "Norvo Vesk" / "Data" / "agent-delay",
                                            std::to_string(seconds));
  }

  std::unique_ptr<ConsoleApp> launchApp(const std::vector<std::string>& arguments = {}) const {
    return std::make_unique<ConsoleApp>(NORVO_VESK, arguments, environment());
  }
  std::unique_ptr<ConsoleApp> launchCli(bool once = false) const {
    std::vector<std::string> arguments{"run", "--bundle", NORVO_TEST_BUNDLE_DIR};
    if (once) arguments.push_back("--once");
    return std::make_unique<ConsoleApp>(VMHOST_CLI, arguments, environment());
  }

  // Waits until the log holds `line` `times` times.
  bool logShowsSoon(const std::string& line, std::size_t times = 1, std::chrono::seconds limit = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (logCount(line) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::size_t logCount(const std::string& line) const {
    const std::string text = readFileText(log());
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  // The host ends of the links of the namespaces that `pid`'s machine made ("nvk-vm-<pid>-<n>").
  static std::vector<std::string> linksOf(pid_t pid) {
    std::vector<std::string> links;
    std::istringstream lines(platform::posix::runProgram({"ip", "-o", "link", "show"}).output);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("link-netns nvk-vm-" + std::to_string(pid) + "-") == std::string::npos) continue;
      const std::size_t start = line.find(": ") + 2;
      links.push_back(line.substr(start, line.find('@') - start));
    }
    return links;
  }

  // What is left of the machines of `pid`, one a line: processes that still name this folder in
  // their environment (the guest, its sample server, the agent), socket folders, `pid`'s
  // namespaces and the `links` it had. Empty when nothing is.
  std::string leftovers(pid_t pid, const std::vector<std::string>& links) const {
    std::string left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
      std::ifstream stat(entry.path() / "stat");
      std::string fields((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const bool zombie = fields.size() > fields.rfind(')') + 2 && fields[fields.rfind(')') + 2] == 'Z';
      if (!zombie && text.find(root().string()) != std::string::npos) left += "process " + name + "\n";
    }
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.path().filename().string().starts_with("norvo-vm-")) left += "folder " + entry.path().string() + "\n";
    }
    for (const std::string& ns : platform::posix::networkNamespaceNames()) {
      if (ns.starts_with("nvk-vm-" + std::to_string(pid) + "-")) left += "namespace " + ns + "\n";
    }
    for (const std::string& link : links) {
      if (platform::posix::interfaceExists(link)) left += "link " + link + "\n";
    }
    return left;
  }

  // leftovers(), once the last of the killed processes has had a moment to end.
  std::string leftoversSoon(pid_t pid, const std::vector<std::string>& links) const {
    for (int i = 0; i < 100 && !leftovers(pid, links).empty(); ++i) std::this_thread::sleep_for(20ms);
    return leftovers(pid, links);
  }

 private:
  platform::macos::testing::TemporaryFolder folder_;
};

// One way of ending a program at one moment of its start-up.
struct StopCase {
  const char* program;  // "norvo-vesk" or "vmhost-cli"
  const char* how;      // "quit", "SIGINT" or "SIGTERM"
  const char* moment;   // the log line (or, for vmhost-cli, "ip=" on its output) to wait for
  bool agentLate;       // the guest's agent starts 30 s late: the start is still connecting
  int exitStatus;
};

std::ostream& operator<<(std::ostream& out, const StopCase& row) {
  return out << row.program << " " << row.how << " at \"" << row.moment << "\"";
}

class StartUpStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StartUpStopTest, LeavesNoProcessNamespaceLinkOrFolder) {
  NORVO_REQUIRE_ROOT();
  const StopCase& row = GetParam();
  StartUpHome home;
  if (row.agentLate) home.delayAgent(30);
  const bool app = std::string(row.program) == "norvo-vesk";
  auto program = app ? home.launchApp() : home.launchCli();
  const std::string moment = row.moment;
  if (moment == "ip=") {
    ASSERT_TRUE(program->expect("ip=", 30s)) << program->output();
  } else {
    ASSERT_TRUE(home.logShowsSoon(moment)) << readFileText(home.log()) << program->output();
  }
  const std::vector<std::string> links = StartUpHome::linksOf(program->pid());
  if (moment != "Copying data disk") {
    EXPECT_FALSE(links.empty()) << "the guest's link, while it runs";
  }

  const auto stopped = std::chrono::steady_clock::now();
  const std::string how = row.how;
  if (how == "quit") program->send("quit");
  if (how == "SIGINT") program->sendSignal(SIGINT);
  if (how == "SIGTERM") program->sendSignal(SIGTERM);
  EXPECT_EQ(program->waitForExit(10s), row.exitStatus) << program->output();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s) << "the start went on after the stop";
  EXPECT_EQ(home.leftoversSoon(program->pid(), links), "") << readFileText(home.log());
  if (!app && row.exitStatus != 0) {
    EXPECT_NE(program->output().find("vmhost-cli: stopped by " + how), std::string::npos) << program->output();
  }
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
    [](const ::testing::TestParamInfo<StopCase>& param) {
      std::string name = std::string(param.param.program) + "_" + param.param.how + "_" + std::to_string(param.index);
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(StartUpLeftovers, ARunKilledOutrightLeavesItsGuestUntilTheNextStartRemovesIt) {
  NORVO_REQUIRE_ROOT();
  StartUpHome home;
  home.delayAgent(30);
  auto killed = home.launchApp();
  ASSERT_TRUE(home.logShowsSoon("VM started")) << readFileText(home.log());
  const std::vector<std::string> links = StartUpHome::linksOf(killed->pid());
  killed->sendSignal(SIGKILL);
  ASSERT_EQ(killed->waitForExit(10s), 128 + SIGKILL);
  const std::string left = home.leftovers(killed->pid(), links);
  EXPECT_NE(left.find("process "), std::string::npos) << left;
  EXPECT_NE(left.find("folder "), std::string::npos) << left;
  EXPECT_NE(left.find("namespace "), std::string::npos) << left;

  fs::remove(home.root() / "data" / "Norvo Vesk" / "Data" / "agent-delay");
  auto next = home.launchCli(/*once=*/true);
  EXPECT_EQ(next->waitForExit(60s), 0) << next->output();
  EXPECT_EQ(home.leftoversSoon(killed->pid(), links), "");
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
  StartUpHome home;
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
