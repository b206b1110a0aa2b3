// norvo-vesk on the stand-in machine while the test guest floods its console at 60 MB/s for
// 20 s: the host log stays within its cap plus one older file, the dropped lines are counted in
// it, and the app answers a command on its console front end within 1 s all the while.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/logging/CappedLogFile.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "tests/acceptance/StartUpHome.h"

namespace norvo::acceptance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::macos::testing::readFileText;

constexpr const char* kMenuEnd = "Quit  <xmark>  [q]";

std::uintmax_t sizeOr0(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

TEST(ConsoleFlood, TheLogStaysWithinItsCapAndTheAppKeepsAnswering) {
  const StartUpHome home(NORVO_TEST_BUNDLE_DIR);
  fs::path older = home.log();
  older += ".1";
  home.prepareConsoleFlood(20, 60);
  auto app = home.launchApp();
  ASSERT_TRUE(home.logShowsSoon("Starting guest agent", 1, 60s)) << readFileText(home.log());
  // Launching has finished once the menu opens.
  const auto launched = Clock::now() + 60s;
  do {
    app->send("menu");
  } while (!app->expect(kMenuEnd, 2s) && Clock::now() < launched);

  home.startConsoleFlood();
  ASSERT_TRUE(home.logShowsSoon("norvo-flood", 1, 30s)) << "the flood reaches the log";
  Clock::duration slowest{};
  std::uintmax_t largest = 0;
  for (const auto end = Clock::now() + 20s; Clock::now() < end;) {
    const auto sent = Clock::now();
    app->send("menu");
    ASSERT_TRUE(app->expect(kMenuEnd, 30s)) << "the menu never opened";
    slowest = std::max(slowest, Clock::now() - sent);
    largest = std::max({largest, sizeOr0(home.log()), sizeOr0(older)});
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(slowest, 1s) << "the slowest answer during the flood";

  ASSERT_TRUE(home.logShowsSoon("Console flood done: ", 1, 60s)) << "the guest's last line";
  const std::string log = readFileText(older) + readFileText(home.log());
  const std::size_t done = log.find("Console flood done: ");
  const double written = std::stod(log.substr(done + 20));
  // However fast the app takes the console (a sanitized build is slower), the flood must be far
  // more than the log file and its older one together.
  EXPECT_GT(written, 4.0 * platform::logging::kLogFileCapBytes)
      << "the guest wrote far more than the cap: " << log.substr(done, 80);
  EXPECT_NE(std::string::npos, log.find("lines over the log's rate limit")) << "the drops are counted";
  EXPECT_TRUE(fs::exists(older)) << "the flood took the log past its cap once";
  largest = std::max({largest, sizeOr0(home.log()), sizeOr0(older)});
  EXPECT_LE(largest, platform::logging::kLogFileCapBytes);

  app->send("quit");
  EXPECT_EQ(0, app->waitForExit(20s)) << app->output();
}

}  // namespace
}  // namespace norvo::acceptance
