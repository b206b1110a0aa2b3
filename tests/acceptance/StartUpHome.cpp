/*
 * Runs norvo-vesk and vmhost-cli in a home folder of their own and checks that stopping them
 * leaves nothing behind. The launch methods point the program's folders and log at that root, and
 * the same path later identifies its processes. Small files in the shared folder carry settings
 * for the guest, and progress is read by polling the log. A stop check waits for a moment, notes
 * the links, stops the program, then looks for leftovers.
 */
#include "tests/acceptance/StartUpHome.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/macos/virtualization/VZVirtualMachine.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/ProgramRun.h"

namespace norvo::acceptance {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::macos::testing::readFileText;

namespace {

// A stop ends the machine at once, except that QEMU's keeper has its own time to end QEMU; the
// rest is room for a loaded machine (stops of QEMU guests took up to 26 s with every core busy
// five times over).
constexpr auto kStopLimit = platform::macos::VZVirtualMachine::kStopTime + 30s;
// A late agent comes up long after the rows' moments and the stop's limit, so a start that went
// on after the stop until the agent answered fails the limit.
constexpr int kLateAgentSeconds = 80;
// Holds only while kStopLimit is under 40 s, that is while kStopTime is under 10 s.
static_assert(std::chrono::seconds(kLateAgentSeconds) > 2 * kStopLimit);

// Reads to the end instead of asking for a size, as files in /proc report 0. A file that cannot be
// opened, such as that of a process just gone, gives an empty string.
std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A zombie waiting for its reaper has ended.
bool isZombie(const fs::path& process) {
  const std::string stat = fileText(process / "stat");
  // The name in parentheses may itself hold spaces and parentheses, so the last one counts: in "42
  // (a) b) Z 1" the state is the Z two places after it.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

std::vector<std::string> StartUpHome::environment() const {
  return {"XDG_CONFIG_HOME=" + (root() / "config").string(), "XDG_DATA_HOME=" + (root() / "data").string(),
          "XDG_CACHE_HOME=" + (root() / "cache").string(),   "NORVO_LOG_FILE=" + log().string(),
          "NORVO_BUNDLE_DIR=" + bundleDir_,                 "TMPDIR=" + root().string()};
}

void StartUpHome::delayAgent(int seconds) const {
  platform::macos::testing::writeFileText(sharedFolder() / "agent-delay", std::to_string(seconds));
}

void StartUpHome::prepareConsoleFlood(int seconds, int megabytesPerSecond) const {
  platform::macos::testing::writeFileText(sharedFolder() / "console-flood",
                                          std::to_string(seconds) + " " + std::to_string(megabytesPerSecond));
}

void StartUpHome::startConsoleFlood() const {
  platform::macos::testing::writeFileText(sharedFolder() / "console-flood-go", "");
}

std::unique_ptr<ConsoleApp> StartUpHome::launchApp(const std::vector<std::string>& arguments) const {
  return std::make_unique<ConsoleApp>(NORVO_VESK, arguments, environment());
}

std::unique_ptr<ConsoleApp> StartUpHome::launchCli(bool once) const {
  std::vector<std::string> arguments{"run", "--bundle", bundleDir_};
  if (once) arguments.push_back("--once");
  return std::make_unique<ConsoleApp>(VMHOST_CLI, arguments, environment());
}

bool StartUpHome::logShowsSoon(const std::string& line, std::size_t times, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The whole log is counted afresh each time, so text logged before the call counts too, and even
  // a limit of 0 gets one look.
  while (logCount(line) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::size_t StartUpHome::logCount(const std::string& line) const {
  const std::string text = readFileText(log());
  std::size_t count = 0;
  // Counts occurrences, not lines, so a line holding the text twice adds two.
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

std::vector<std::string> StartUpHome::linksOf(pid_t pid) {
  std::vector<std::string> links;
  std::istringstream lines(platform::posix::runProgram({"ip", "-o", "link", "show"}).output);
  for (std::string line; std::getline(lines, line);) {
    // The dash after the process id keeps 42 from matching a namespace of 421.
    if (line.find("link-netns nvk-vm-" + std::to_string(pid) + "-") == std::string::npos) continue;
    // In "7: veth1@if2: ..." the name starts at 3 and ends before the @, giving "veth1".
    const std::size_t start = line.find(": ") + 2;
    links.push_back(line.substr(start, line.find('@') - start));
  }
  return links;
}

std::string StartUpHome::leftoversNow(pid_t pid, const std::vector<std::string>& links) const {
  std::string left;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || isZombie(entry.path())) continue;
    // Helper processes are found by the root path in their environment or arguments, whatever
    // their name. A process whose files cannot be read gives empty text and is not reported.
    if (fileText(entry.path() / "environ").find(root().string()) != std::string::npos ||
        fileText(entry.path() / "cmdline").find(root().string()) != std::string::npos) {
      left += "process " + name + "\n";
    }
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

std::string StartUpHome::leftovers(pid_t pid, const std::vector<std::string>& links) const {
  // Allows up to 100 pauses of 20 ms, 2 s plus the scans, for the last traces to go; a fresh scan
  // then gives the result.
  for (int i = 0; i < 100 && !leftoversNow(pid, links).empty(); ++i) std::this_thread::sleep_for(20ms);
  return leftoversNow(pid, links);
}

std::ostream& operator<<(std::ostream& out, const StopCase& row) {
  return out << row.program << " " << row.how << " at \"" << row.moment << "\"";
}

std::string stopCaseName(const StopCase& row, std::size_t index) {
  std::string name = std::string(row.program) + "_" + row.how + "_" + std::to_string(index);
  // GoogleTest takes no dashes in parameterized test names. The index keeps rows with the same
  // program and stop apart, as in norvo_vesk_SIGINT_1.
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A failed ASSERT returns from this function only, so the calling test goes on with its own
// checks.
void checkStopLeavesNothing(const StartUpHome& home, const StopCase& row) {
  if (row.agentLate) home.delayAgent(kLateAgentSeconds);
  const bool app = std::string(row.program) == "norvo-vesk";
  auto program = app ? home.launchApp() : home.launchCli();
  const std::string moment = row.moment;
  if (moment == "ip=") {
    ASSERT_TRUE(program->expect("ip=", kAgentConnectLimit)) << program->output();
  } else {
    ASSERT_TRUE(home.logShowsSoon(moment)) << readFileText(home.log()) << program->output();
  }
  // Taken before the stop: a link is found through its namespace, so once that is gone only the
  // noted names can show whether the link stayed.
  const std::vector<std::string> links = StartUpHome::linksOf(program->pid());
  if (moment != "Copying data disk") {
    EXPECT_FALSE(links.empty()) << "the guest's link, while it runs";
  }

  const auto stopped = std::chrono::steady_clock::now();
  const std::string how = row.how;
  if (how == "quit") program->send("quit");
  if (how == "SIGINT") program->sendSignal(SIGINT);
  if (how == "SIGTERM") program->sendSignal(SIGTERM);
  // Waits 30 s past the limit, so a stop that is merely slow still shows its exit status and fails
  // only the time check below.
  EXPECT_EQ(program->waitForExit(kStopLimit + 30s), row.exitStatus) << program->output();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kStopLimit) << "the start went on after the stop";
  EXPECT_EQ(home.leftovers(program->pid(), links), "") << readFileText(home.log());
  // For vmhost-cli ended by a signal, SIGINT gives 128 + 2 = 130, and the output must name the
  // signal as well.
  if (!app && row.exitStatus != 0) {
    EXPECT_NE(program->output().find("vmhost-cli: stopped by " + how), std::string::npos) << program->output();
  }
}

}  // namespace norvo::acceptance
