// norvo-vesk driven from outside through its console front end, on the stand-in machine with the
// test bundle, whose guest runs the real guest agent and a sample server on port 4859.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/acceptance/ConsoleApp.h"
#include "platform/macos/appkit/ui/ByteCountFormat.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/posix/testing/RequireRoot.h"

namespace norvo::acceptance {
namespace {

using namespace std::chrono_literals;
using platform::macos::testing::readFileText;

// The host's MemTotal, which the guest (sharing this kernel) reports as its total.
std::uint64_t memTotalBytes() {
  std::istringstream meminfo(readFileText("/proc/meminfo"));
  std::string key;
  std::uint64_t kilobytes = 0;
  while (meminfo >> key >> kilobytes) {
    if (key == "MemTotal:") return kilobytes * 1024;
    meminfo.ignore(1000, '\n');
  }
  return 0;
}

class MenuBarAppTest : public ::testing::Test {
 protected:
  std::vector<std::string> environment() const {
    return {"XDG_CONFIG_HOME=" + (home_ / "config").string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(), "NORVO_LOG_FILE=" + logFile().string(),
            "NORVO_BUNDLE_DIR=" NORVO_TEST_BUNDLE_DIR};
  }
  std::filesystem::path logFile() const { return home_ / "norvo-vesk.log"; }

  void enableDebugWindow() {
    std::string command = "XDG_CONFIG_HOME=" + (home_ / "config").string() + " " NORVO_DEFAULTS_TOOL
                          " write com.norvo.vesk debugWindowEnabled -bool true";
    ASSERT_EQ(0, std::system(command.c_str()));
  }

  std::unique_ptr<ConsoleApp> launch(std::vector<std::string> arguments = {}) {
    return std::make_unique<ConsoleApp>(NORVO_VESK, arguments, environment());
  }

  // Opens the menu about every second until `line` is in it; returns the output up to the end of
  // the menu that showed it.
  static std::optional<std::string> openMenuUntil(ConsoleApp& app, const std::string& line,
                                                  std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      app.send("menu");
      // Before launching has finished there is no menu to open yet.
      const auto menu = app.expect("Quit  <xmark>  [q]", 2s);
      if (menu && menu->find(line) != std::string::npos) return menu;
      app.collect(1s);
    }
    return std::nullopt;
  }

  // The folder of the guest's sockets, which the guest agent names in its first log line.
  std::filesystem::path guestSocketDirectory() const {
    std::smatch match;
    const std::string log = readFileText(logFile());
    static const std::regex socket("unix socket (\\S+)/vsock-50051\\.sock");
    if (!std::regex_search(log, match, socket)) return {};
    return match[1].str();
  }

  // Waits until the output printed since the last `heading` holds each of `present` and not
  // `absent`.
  static bool lastPrintOfSettles(ConsoleApp& app, const std::string& heading, const std::vector<std::string>& present,
                                 const std::string& absent, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      const std::string& output = app.output();
      const std::size_t start = output.rfind(heading);
      const std::string last = start == std::string::npos ? "" : output.substr(start);
      if (!last.empty() && last.find(absent) == std::string::npos &&
          std::all_of(present.begin(), present.end(), [&](const auto& text) { return last.find(text) != std::string::npos; })) {
        return true;
      }
      app.collect(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Quits through the menu and checks the program ends cleanly.
  static void quit(ConsoleApp& app) {
    app.send("quit");
    EXPECT_EQ(0, app.waitForExit(20s));
  }

  platform::macos::testing::TemporaryFolder home_;
};

TEST_F(MenuBarAppTest, RunsAgainstTheGuestsServerCopiesTheAddressShowsMemoryAndNoticesTheServerStopping) {
  NORVO_REQUIRE_ROOT();
  enableDebugWindow();
  auto app = launch();

  const auto running = openMenuUntil(*app, "1  Running  <circle.fill green>", kAgentConnectLimit);
  ASSERT_TRUE(running) << app->output();
  std::smatch address;
  ASSERT_TRUE(std::regex_search(*running, address, std::regex("4\\.1  IP: (\\d+\\.\\d+\\.\\d+\\.\\d+)  <doc.on.doc>  \\[c\\]\n")))
      << *running;
  EXPECT_NE(std::string::npos, running->find("2  Open Norvo Web App  <safari>\n")) << "enabled while running";
  EXPECT_NE(std::string::npos, running->find("Version: 0.1.0")) << *running;
  EXPECT_NE(std::string::npos, running->find("status item: image MenuBarIcon")) << *running;

  app->send("choose 4.1");
  app->send("pasteboard");
  ASSERT_TRUE(app->expect("pasteboard: " + address[1].str(), 5s)) << app->output();

  // The debug window shows the guest's real figures: its total is this kernel's MemTotal.
  app->send("choose Debug");
  const std::string total = "Total      " + platform::macos::ui::formatMemoryByteCount(
                                                  static_cast<std::int64_t>(memTotalBytes()));
  ASSERT_TRUE(app->expect("window \"Debug\"", 5s)) << app->output();
  ASSERT_TRUE(app->expect(total, 30s)) << app->output();
  EXPECT_TRUE(app->expect("Per-process RSS (", 5s));
  // The service's status is an answer of its own, which may come after the figures and print the
  // window again: the window has settled once a print of it holds both.
  ASSERT_TRUE(lastPrintOfSettles(*app, "window \"Debug\"", {total, "Per-process RSS ("}, "<circle gray>  Unknown", 30s))
      << app->output();
  // While the window stays as it is, its refreshes of the figures (every 2 s) print next to
  // nothing, so the answers to the user's commands do not scroll away; show prints it whole.
  app->collect(1s);  // the rest of the window's printing
  const std::size_t settled = app->output().size();
  app->collect(5s);
  const std::string quiet = app->output().substr(settled);
  EXPECT_LE(std::count(quiet.begin(), quiet.end(), '\n'), 3) << quiet;
  app->send("show Debug");
  ASSERT_TRUE(app->expect(total, 5s)) << app->output();
  app->send("close Debug");
  ASSERT_TRUE(app->expect("closed", 5s)) << app->output();

  // The sample server stops: within the next minute's poll the server is starting again, and
  // three failed polls later (each probe bounded by 10 s) the health check has failed.
  const auto pidFile = guestSocketDirectory() / "http-server.pid";
  const pid_t server = static_cast<pid_t>(std::stol(readFileText(pidFile)));
  ASSERT_EQ(0, ::kill(server, SIGTERM));
  const auto failed = openMenuUntil(*app, "2  Health check failed  (disabled)", 60s + 3 * 10s + 60s);
  ASSERT_TRUE(failed) << app->output();
  EXPECT_NE(std::string::npos, failed->find("1  Error  <circle.fill red>  (disabled)")) << *failed;
  EXPECT_NE(std::string::npos, failed->find("IP: " + address[1].str())) << "the error keeps the address";
  EXPECT_NE(std::string::npos, failed->find("3  Open Norvo Web App  <safari>  (disabled)")) << *failed;
  EXPECT_NE(std::string::npos, app->output().find("1  Starting...  <circle.fill yellow>")) << "starting on the way";
  quit(*app);
}

TEST_F(MenuBarAppTest, ThePopoverShowsOnTheFirstLaunchAndWithFirstLaunchOnly) {
  NORVO_REQUIRE_ROOT();
  {
    auto app = launch();
    ASSERT_TRUE(app->expect("popover shown:\n  Norvo Vesk lives in your menu bar.\n"
                            "  Click the icon to view your server's status.\n  [Got it (Return)]\n",
                            10s))
        << app->output();
    app->send("key return");
    EXPECT_TRUE(app->expect("popover closed", 5s)) << app->output();
    quit(*app);
  }
  {
    auto app = launch();
    ASSERT_TRUE(openMenuUntil(*app, "Starting...", 10s) || openMenuUntil(*app, "Running", 10s));
    const std::string later = app->collect(2s);
    EXPECT_EQ(std::string::npos, app->output().find("popover shown")) << app->output();
    quit(*app);
  }
  {
    auto app = launch({"--first-launch"});
    EXPECT_TRUE(app->expect("popover shown:", 10s)) << app->output();
    quit(*app);
  }
  {
    auto app = launch();  // --first-launch left the flag set again
    app->collect(2s);
    EXPECT_EQ(std::string::npos, app->output().find("popover shown")) << app->output();
    quit(*app);
  }
}

}  // namespace
}  // namespace norvo::acceptance
