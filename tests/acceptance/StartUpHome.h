#pragma once
// For tests that start norvo-vesk or vmhost-cli on a bundle and stop them during start-up or
// trouble them through the test guest: the folder that holds everything they write (settings,
// data, cache, log, the guest's socket folders), waits for their log lines, and what their
// machine left behind once they have gone.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/macos/foundation/testing/TestFiles.h"
#include "tests/acceptance/ConsoleApp.h"

namespace norvo::acceptance {

// Not safe for concurrent use: one test thread owns it.
class StartUpHome {
 public:
  // A new folder for runs on the bundle at `bundleDir`.
  explicit StartUpHome(std::string bundleDir) : bundleDir_(std::move(bundleDir)) {}

  // XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, NORVO_LOG_FILE, NORVO_BUNDLE_DIR and TMPDIR,
  // all in the folder.
  std::vector<std::string> environment() const;
  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path log() const { return root() / "norvo-vesk.log"; }
  const std::string& bundleDir() const { return bundleDir_; }

  // The guest (the test bundle's, or the guest image's) waits this long before its agent starts:
  // a file in the shared folder.
  void delayAgent(int seconds) const;
  // The test bundle's guest will flood its console at up to `megabytesPerSecond` for `seconds`
  // once startConsoleFlood() is called, and then write "Console flood done: <bytes> bytes in ...".
  void prepareConsoleFlood(int seconds, int megabytesPerSecond) const;
  void startConsoleFlood() const;

  std::unique_ptr<ConsoleApp> launchApp(const std::vector<std::string>& arguments = {}) const;
  // vmhost-cli run on the bundle.
  std::unique_ptr<ConsoleApp> launchCli(bool once = false) const;

  // Waits until the log holds `line` `times` times; every line a start logs comes within `limit`.
  bool logShowsSoon(const std::string& line, std::size_t times = 1,
                    std::chrono::seconds limit = kAgentConnectLimit) const;
  std::size_t logCount(const std::string& line) const;

  // The host ends of the links of the namespaces that `pid`'s machines made ("nvk-vm-<pid>-<n>").
  static std::vector<std::string> linksOf(pid_t pid);

  // What is left of the machines of `pid`, one a line: processes that still name this folder in
  // their environment or command line (the guest and what it started, the QEMU back end and
  // QEMU), socket folders, `pid`'s namespaces and the `links` it had. Empty when nothing is;
  // waits a moment for killed processes to end.
  std::string leftovers(pid_t pid, const std::vector<std::string>& links) const;
  // The same at once.
  std::string leftoversNow(pid_t pid, const std::vector<std::string>& links) const;

 private:
  // The folder the test bundle's guest shares with the host: the app's data folder.
  std::filesystem::path sharedFolder() const { return root() / "data" / "Norvo Vesk" / "Data"; }

  std::string bundleDir_;
  platform::macos::testing::TemporaryFolder folder_;
};

// One way of ending a program at one moment of its start-up.
struct StopCase {
  const char* program;  // "norvo-vesk" or "vmhost-cli"
  const char* how;      // "quit", "SIGINT" or "SIGTERM"
  const char* moment;   // the log line (or, for vmhost-cli, "ip=" on its output) to wait for
  bool agentLate;       // the guest's agent starts 80 s late, so the start is still connecting
  int exitStatus;
};

std::ostream& operator<<(std::ostream& out, const StopCase& row);

// The test name of a row: program, how and index.
std::string stopCaseName(const StopCase& row, std::size_t index);

// Runs `row` in `home` with gtest checks: the program stops at once (within the machine's own
// stop time and room for a loaded machine) with the row's status and leaves nothing behind.
void checkStopLeavesNothing(const StartUpHome& home, const StopCase& row);

}  // namespace norvo::acceptance
