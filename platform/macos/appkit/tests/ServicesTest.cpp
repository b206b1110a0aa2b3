/*
 * Covers services reached through shared objects or factories: pasteboard, workspace, updater,
 * animations and bundle images. Results are checked through return values, the state the services
 * keep and the events they log. The animation tests drive the fixture's loop by hand, because
 * completions arrive through it. The last test uses no fixture and expects its process to die.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/macos/appkit/tests/AppKitFixture.h"
#include "platform/macos/appkit/AnimationContext.h"
#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/Image.h"
#include "platform/macos/appkit/MenuItem.h"
#include "platform/macos/appkit/Pasteboard.h"
#include "platform/macos/appkit/UpdaterController.h"
#include "platform/macos/appkit/View.h"
#include "platform/macos/appkit/Workspace.h"

namespace platform::macos {
namespace {

using ServicesTest = AppKitFixture;
using namespace std::chrono_literals;

TEST_F(ServicesTest, ThePasteboardHoldsTextByTypeAndCountsChanges) {
  Pasteboard& pasteboard = Pasteboard::general();
  EXPECT_EQ(std::nullopt, pasteboard.string());
  // Clearing returns the change count and setting a string raises it by one, so the expected value
  // is relative and does not depend on earlier changes.
  const long cleared = pasteboard.clearContents();
  EXPECT_TRUE(pasteboard.setString("10.0.0.5"));
  EXPECT_EQ("10.0.0.5", pasteboard.string(Pasteboard::typeString));
  EXPECT_EQ(cleared + 1, pasteboard.changeCount());
  pasteboard.clearContents();
  EXPECT_EQ(std::nullopt, pasteboard.string());
}

TEST_F(ServicesTest, TheWorkspaceOpensOnlyURLsSomeApplicationHandles) {
  Workspace& workspace = Workspace::shared();
  const URL web = *URL::parse("https://app.norvo.example/");
  const URL mobile = *URL::parse("norvo://");
  EXPECT_TRUE(workspace.urlForApplicationToOpen(web));
  EXPECT_FALSE(workspace.urlForApplicationToOpen(mobile));
  EXPECT_FALSE(workspace.open(mobile));
  // From here on the scheme has a handler, so the URL refused just above can be opened.
  workspace.setApplicationForScheme("norvo", "Norvo Mobile");
  EXPECT_EQ("Norvo Mobile", workspace.urlForApplicationToOpen(mobile));
  EXPECT_TRUE(workspace.open(mobile));
  EXPECT_TRUE(workspace.open(web));
  // Holds the successful openings in their order; the refused attempt appears only in the log, as
  // urlNotOpened.
  EXPECT_EQ((std::vector<URL>{mobile, web}), workspace.openedURLs());
  EXPECT_EQ(1u, EventLog::shared().events(AppKitEventKind::urlNotOpened).size());
  EXPECT_EQ("https://app.norvo.example/", EventLog::shared().events(AppKitEventKind::urlOpened).back().detail);
}

TEST_F(ServicesTest, TheUpdaterStartsAndChecksWithoutDownloading) {
  auto updater = StandardUpdaterController::create(true);
  EXPECT_TRUE(updater->isUpdaterStarted());
  EXPECT_FALSE(StandardUpdaterController::create(false)->isUpdaterStarted());
  auto item = MenuItem::create("Check for Updates...", "checkForUpdates:");
  item->setTarget(updater);
  // The item finds the updater through its selector, so a true result also shows that the updater
  // answers to "checkForUpdates:".
  EXPECT_TRUE(item->performAction());
  EXPECT_EQ(1, updater->checksRequested());
  EXPECT_EQ(1u, EventLog::shared().events(AppKitEventKind::updateCheck).size());
}

TEST_F(ServicesTest, AnimationsApplyAtOnceAndCompleteAfterTheirDuration) {
  auto button = Button::create({});
  bool finished = false;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        co_await AnimationContext::shared().asyncRunAnimationGroup(
            {50ms, TimingFunction::easeInEaseOut}, [&] { button->setAlphaValue(0.4); }, boost::asio::use_awaitable);
        finished = true;
      },
      boost::asio::detached);
  // poll() runs what is ready without waiting. The coroutine starts and applies the new alpha, but
  // the 50 ms have not passed, so finished is still false.
  loop.poll();
  EXPECT_DOUBLE_EQ(0.4, button->alphaValue());
  EXPECT_FALSE(finished);
  EXPECT_TRUE(runUntil([&] { return finished; }));
  EXPECT_EQ((AnimationGroup{50ms, TimingFunction::easeInEaseOut}), AnimationContext::shared().history().back());
}

TEST_F(ServicesTest, AnimationsTakeTheirTimeFromTheSleeper) {
  AnimationContext& animations = AnimationContext::shared();
  std::vector<std::chrono::steady_clock::duration> slept;
  bool released = false;
  // With the latest possible expiry the timer does not fire by itself; the sleeper's wait ends
  // when the test cancels it.
  boost::asio::steady_timer gate(loop, std::chrono::steady_clock::time_point::max());
  animations.setSleeper([&](std::chrono::steady_clock::duration duration) -> boost::asio::awaitable<void> {
    slept.push_back(duration);
    boost::system::error_code ignored;
    // Cancelling completes the wait with an error. Redirecting it into a variable lets the sleeper
    // return normally instead of throwing.
    co_await gate.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  });
  int finished = 0;
  animations.asyncRunAnimationGroup({1s, TimingFunction::easeInEaseOut}, [] {}, [&] { ++finished; });
  // Long enough to reach the sleeper. The requested 1 s is recorded but not waited for, since the
  // gate decides when the group ends.
  loop.run_for(20ms);
  EXPECT_EQ(0, finished) << "a group waits for its sleeper";
  EXPECT_EQ(std::vector<std::chrono::steady_clock::duration>{1s}, slept);
  // cancel() returns the number of waits it ended, so 1 proves that exactly one sleeper was
  // pending.
  released = gate.cancel() == 1;
  EXPECT_TRUE(released);
  EXPECT_TRUE(runUntil([&] { return finished == 1; }));
  // Runs its body before returning, without a turn of the loop, so finished goes from 1 to 2 at
  // once.
  animations.withDefaultAnimation([&] { ++finished; });
  EXPECT_EQ(2, finished);
  EXPECT_EQ(1u, animations.defaultAnimationCount());
}

TEST_F(ServicesTest, BundleImagesComeFromTheBundleResources) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto bundle = std::filesystem::temp_directory_path() / ("norvo-bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(bundle / "Resources");
  std::ofstream(bundle / "Resources" / "MenuBarIcon.png") << "png";
  ::setenv("NORVO_BUNDLE_DIR", bundle.c_str(), 1);
  // The name carries neither directory nor extension; the lookup adds Resources and .png below the
  // directory in the environment variable.
  const auto icon = Image::named("MenuBarIcon");
  ASSERT_TRUE(icon);
  EXPECT_EQ(bundle / "Resources" / "MenuBarIcon.png", icon->file());
  EXPECT_FALSE(Image::named("Missing"));
  // This path would lead to the existing icon, yet it is refused: a name must not step through
  // directories.
  EXPECT_FALSE(Image::named("../Resources/MenuBarIcon"));
  ::unsetenv("NORVO_BUNDLE_DIR");
  // The file is still on disk, so finding nothing shows that the earlier result is not reused once
  // the variable is gone.
  EXPECT_FALSE(Image::named("MenuBarIcon"));
  std::filesystem::remove_all(bundle);
}

TEST(MainThreadDeathTest, ObjectsRefuseOtherThreads) {
  // The statement below starts a thread, and this style runs the death test in a freshly executed
  // process instead of only forking the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { Pasteboard::general().string(); }).join(), "main thread only");
}

}  // namespace
}  // namespace platform::macos
