// The application delegate's launch and the status menu's object on a real application state over
// a fake machine: launch order, first-launch popover, menu commands, the pulse, the debug window.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host-app/app/AppDelegate.h"
#include "host-app/app/testing/AppStateHarness.h"
#include "host-app/app/testing/FakeDebugWindowGuest.h"
#include "host-app/app/testing/MenuBarProbe.h"
#include "platform/macos/appkit/AnimationContext.h"
#include "platform/macos/appkit/AppKitTesting.h"
#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/Rendering.h"
#include "platform/macos/appkit/Workspace.h"
#include "host-app/runtime/QueueEvent.h"
#include "platform/macos/foundation/InMemoryUserDefaults.h"
#include "platform/macos/foundation/PropertyValue.h"
#include "host-app/runtime/Hop.h"
#include "host-app/vm/PreferencesClient.h"

namespace norvo::app {
namespace {

using namespace platform::macos;

// An animation sleeper that waits until the test sets `released`.
boost::asio::awaitable<void> waitUntilReleased(std::shared_ptr<vm::QueueEvent> released) { co_await released->wait(); }

// Tests set the machine's answer and any stored preferences first, then call launch() and check
// inside its callback, because the delegate exists only while the loop runs. Members are destroyed
// in reverse order: the delegate goes first, then the preferences override, then the defaults it
// reads, and the harness last.
class MenuDelegateTest : public ::testing::Test {
 protected:
  // The harness is a member, so its main loop already exists when this body attaches the shared
  // application to it.
  MenuDelegateTest() {
    resetAppKitForTesting();
    Application::shared()->attachMainLoop(harness.mainLoop.executor().context());
  }
  // The body runs before any member is destroyed, so the shared AppKit state is reset while the
  // harness's main loop is still there.
  ~MenuDelegateTest() override { resetAppKitForTesting(); }

  // Launches the application over the harness's state, then calls `afterPoll` after each poll
  // until it returns true.
  void launch(std::function<bool(int poll)> afterPoll) {
    // Both locals are captured by reference, so they must outlive every poll; they do because
    // harness.run() blocks until the loop is stopped.
    int polls = 0;
    bool done = false;
    harness.run(
        [&](vm::Clock::Duration) {
          // Once `afterPoll` has returned true the delegate is null, so a further poll must not
          // reach the callback, which would dereference it. The first poll is number 1.
          if (done || !afterPoll(++polls)) return;
          done = true;
          delegate.reset();  // the state goes with the delegate, as the harness expects
          harness.stop();
        },
        [&] {
          // The delegate gets the harness's own state and guest instead of making its own, so a
          // test can compare or change them from outside. The closures read those members when
          // called, not here.
          AppDelegate::Environment environment{
              .makeAppState = [this] { return harness.appState; },
              .menu = {.debugWindow = {harness.mainLoop.executor(), harness.vmQueue.executor(), harness.clock, {}},
                       .debugGuestOf = [this](const std::shared_ptr<AppVirtualMachine>&) { return debugGuest; }}};
          delegate = std::make_shared<AppDelegate>(std::move(environment));
          Application::shared()->setDelegate(delegate);
          delegate->applicationDidFinishLaunching();
        });
  }

  // Paths use the numbers that renderMenu prints: separators and hidden items have none. With no
  // error line or warnings, {4, 1} is the IP item and {4, 2, 2} the second network interface.
  std::shared_ptr<MenuItem> item(const std::vector<int>& path) {
    return menuItemAtPath(*menuDelegate()->menu(), path);
  }
  // Runs the step that precedes showing the menu. Tests call it before reading entries that follow
  // the application state, such as the check mark of an interface.
  void openMenu() { delegate->statusItem()->menu()->prepareToOpen(); }
  // Needs a live delegate, so it may be called only from within launch()'s callback.
  const std::shared_ptr<MenuDelegate>& menuDelegate() const { return testing::MenuBarProbe::menuDelegate(*delegate); }

  testing::AppStateHarness harness;
  // The stored preferences, which the test sets before launching.
  InMemoryUserDefaults defaults;
  // Reads and writes go to `defaults` by reference, so a value set on either side is seen on the
  // other.
  const vm::PreferencesClient preferences =
      vm::PreferencesClient::overUserDefaults([this]() -> UserDefaults& { return defaults; });
  // In place before any test body runs, so code that looks up the preferences during launch finds
  // the in-memory store.
  vm::ScopedDependencyOverride<vm::PreferencesKey> preferencesOverride{preferences};
  std::shared_ptr<testing::FakeDebugWindowGuest> debugGuest = std::make_shared<testing::FakeDebugWindowGuest>();
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(MenuDelegateTest, LaunchMakesTheUpdaterStateMenuAndStatusItemInOrder) {
  // With true the state becomes running at this address; the pulse test passes false to keep it
  // starting.
  harness.machine->answer({"10.0.0.5", true});
  launch([&](int) {
    EXPECT_TRUE(delegate->updaterController()->isUpdaterStarted());
    EXPECT_EQ(harness.appState, delegate->appState());
    EXPECT_EQ(StatusBar::variableLength, delegate->statusItem()->length());
    EXPECT_EQ(menuDelegate()->menu(), delegate->statusItem()->menu());
    EXPECT_EQ(menuDelegate(), delegate->statusItem()->menu()->delegate());
    EXPECT_FALSE(delegate->statusItem()->button()->image()) << "the test process has no MenuBarIcon";
    return true;
  });
}

TEST_F(MenuDelegateTest, ARunningMenuCarriesOutEveryCommand) {
  harness.machine->answer({"10.0.0.5", true});
  harness.machine->setInterfaces({{{"en0", "Ethernet"}, {"en1", "Wi-Fi"}}, "en0"});
  launch([&](int) {
    // The interface list may arrive after the first poll. Until then the submenu has no Wi-Fi
    // entry to select, so the test waits for another poll.
    if (harness.appState->availableNetworkInterfaces().get().empty()) return false;
    openMenu();
    // The index counts separators: 0 is the state line, 1 the separator, 2 this item. The absence
    // of "(disabled)" also shows that the state is running.
    EXPECT_EQ("2  Open Norvo Web App  <safari>", renderMenu(*delegate->statusItem()->menu())[2]);

    EXPECT_TRUE(item({4, 1})->performAction());  // IP: 10.0.0.5
    EXPECT_EQ("10.0.0.5", harness.pasteboard.string());

    EXPECT_TRUE(item({2})->performAction());
    EXPECT_TRUE(item({3})->performAction());  // no application for norvo://: the store page
    Workspace::shared().setApplicationForScheme("norvo", std::string("Norvo"));
    EXPECT_TRUE(item({3})->performAction());
    // The three actions above must open three URLs in this order: the store page comes second
    // because the scheme had no application yet.
    std::vector<std::string> opened;
    for (const auto& url : Workspace::shared().openedURLs()) opened.push_back(url.absoluteString());
    EXPECT_EQ((std::vector<std::string>{MenuDelegate::webAppURL, MenuDelegate::mobileAppStoreURL,
                                        MenuDelegate::mobileAppURL}),
              opened);

    EXPECT_TRUE(item({6})->performAction());  // Check for Updates...
    EXPECT_EQ(1, delegate->updaterController()->checksRequested());
    EXPECT_TRUE(item({7})->performAction());  // About
    EXPECT_EQ(1u, EventLog::shared().events(AppKitEventKind::aboutPanelShown).size());
    EXPECT_TRUE(Application::shared()->isActive());

    EXPECT_TRUE(item({4, 2, 2})->performAction());  // Wi-Fi
    EXPECT_EQ("en1", harness.appState->selectedNetworkInterfaceId().get()) << "published at once";
    // The selection is published at once, but the check mark moves only when the menu is prepared
    // again.
    openMenu();
    EXPECT_EQ("✓ Wi-Fi", renderMenuItem(*item({4, 2, 2})));

    item({4, 2, 1})->setRepresentedObject(42);  // not text: nothing happens
    EXPECT_TRUE(item({4, 2, 1})->performAction());
    EXPECT_EQ("en1", harness.appState->selectedNetworkInterfaceId().get());

    // Quit comes last, as it marks the application terminated.
    EXPECT_TRUE(item({8})->performAction());  // Quit
    EXPECT_TRUE(Application::shared()->isTerminated());
    return true;
  });
  // The selection reaches the machine on the VM queue; the queue is serial, so once a later
  // item has run, so has the selection.
  vm::runBlocking(harness.vmQueue.executor(), []() -> boost::asio::awaitable<void> { co_return; }());
  EXPECT_EQ(1, harness.machine->countOf("selectNetworkInterface en1"));
}

TEST_F(MenuDelegateTest, TheButtonPulsesWhileStartingAndEndsAtFullOpacity) {
  auto released = std::make_shared<vm::QueueEvent>(harness.mainLoop.executor());
  // The sleeper ignores the requested duration, so an animation step lasts until `released` is
  // set. The captured pointer keeps the event alive for as long as a step may wait on it.
  AnimationContext::shared().setSleeper([released](auto) { return waitUntilReleased(released); });
  harness.machine->answer({"10.0.0.5", false});
  std::shared_ptr<Button> button;
  launch([&](int poll) {
    // Kept outside the callback because the delegate is gone by the time the final opacity is
    // checked.
    button = delegate->statusItem()->button();
    if (poll == 1) {
      EXPECT_TRUE(testing::MenuBarProbe::isPulsing(*menuDelegate()));
      EXPECT_DOUBLE_EQ(0.4, button->alphaValue());
      // Only a later poll sees this answer, so the pulse is first observed while starting and then
      // while running.
      harness.machine->answer({"10.0.0.5", true});
      return false;
    }
    if (poll == 2) {
      EXPECT_EQ("running 10.0.0.5", harness.appState->serverState().get().description());
      EXPECT_FALSE(testing::MenuBarProbe::isPulsing(*menuDelegate()));
      EXPECT_DOUBLE_EQ(0.4, button->alphaValue()) << "the running step finishes first";
      released->set();
      return false;
    }
    // Poll 3 only gives the main loop another turn, so the released step can finish and restore
    // the opacity before poll 4 ends the run.
    return poll == 4;
  });
  EXPECT_DOUBLE_EQ(1.0, button->alphaValue());
  const AnimationGroup step{std::chrono::seconds(1), TimingFunction::easeInEaseOut};
  // Exactly one step: a pulse that went on after the release would have added a second entry.
  EXPECT_EQ(std::vector<AnimationGroup>{step}, AnimationContext::shared().history());
}

TEST_F(MenuDelegateTest, TheDebugItemExistsOnlyWhenEnabledAtLaunch) {
  harness.machine->answer({"10.0.0.5", true});
  launch([&](int) {
    defaults.setObject(vm::preferenceKeys::debugWindowEnabled, true);  // too late for this run
    openMenu();
    for (const auto& line : renderMenu(*delegate->statusItem()->menu())) {
      EXPECT_EQ(std::string::npos, line.find("Debug")) << line;
    }
    // Called directly, since there is no item to click: the method itself must also refuse when
    // the window was not enabled at launch.
    menuDelegate()->openDebugWindow();
    EXPECT_EQ(nullptr, testing::MenuBarProbe::debugWindowController(*menuDelegate()));
    return true;
  });
}

TEST_F(MenuDelegateTest, TheDebugWindowOpensOnceAndIsBuiltAfreshAfterClosing) {
  defaults.setObject(vm::preferenceKeys::debugWindowEnabled, true);
  harness.machine->answer({"10.0.0.5", true});
  launch([&](int) {
    const auto lines = renderMenu(*delegate->statusItem()->menu());
    // The last line is Quit, so size() - 2 is the line above it. The debug item takes number 8
    // here and moves Quit to 9.
    EXPECT_EQ("8  Open Debug window  <ladybug>", lines[lines.size() - 2]);
    EXPECT_TRUE(item({8})->performAction());
    const auto first = testing::MenuBarProbe::debugWindowController(*menuDelegate());
    // An ASSERT macro returns void and cannot be used in a callback that returns bool, so the
    // failure is recorded and the run ended by hand before `first` is dereferenced.
    if (!first) {
      ADD_FAILURE() << "no debug window";
      return true;
    }
    EXPECT_TRUE(first->window()->isKeyWindow());
    EXPECT_TRUE(item({8})->performAction());
    EXPECT_EQ(first, testing::MenuBarProbe::debugWindowController(*menuDelegate())) << "the same window";

    EXPECT_TRUE(first->window()->performClose());
    EXPECT_EQ(nullptr, testing::MenuBarProbe::debugWindowController(*menuDelegate()));
    EXPECT_TRUE(item({8})->performAction());
    // `first` still owns the closed controller, so a new one cannot reuse its address and the
    // comparison is reliable.
    EXPECT_NE(first, testing::MenuBarProbe::debugWindowController(*menuDelegate())) << "a new window";
    testing::MenuBarProbe::debugWindowController(*menuDelegate())->window()->close();
    return true;
  });
}

TEST_F(MenuDelegateTest, TheFirstLaunchRecordsThePopoverAtOnceAndShowsItASecondLaterBelowTheIcon) {
  harness.machine->answer({"10.0.0.5", true});
  const auto launchedAt = std::chrono::steady_clock::now();
  launch([&](int) {
    EXPECT_TRUE(preferences.getHasShownFirstLaunchPopup()) << "recorded before the popover appears";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the polls run in virtual time
    const auto shown = EventLog::shared().events(AppKitEventKind::popoverShown);
    if (shown.empty()) return false;
    // The start was taken before launch, so the measured time covers the whole delay; 950 ms
    // leaves 50 ms of tolerance below one second.
    EXPECT_GE(std::chrono::steady_clock::now() - launchedAt, std::chrono::milliseconds(950));
    const auto window = shown.front().window.lock();
    EXPECT_TRUE(window && window->isKeyWindow());
    EXPECT_TRUE(Application::shared()->isActive());
    const auto lines = renderWindow(*window);
    EXPECT_NE(std::string::npos, lines.back().find("Got it")) << lines.back();
    return true;
  });
}

TEST_F(MenuDelegateTest, ALaterLaunchShowsNoPopover) {
  defaults.setObject(vm::preferenceKeys::hasShownFirstLaunchPopup, true);
  harness.machine->answer({"10.0.0.5", true});
  const auto launchedAt = std::chrono::steady_clock::now();
  launch([&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Waits in real time until 300 ms past the one-second delay, so a popover that was wrongly
    // scheduled would have appeared by then.
    return std::chrono::steady_clock::now() - launchedAt > std::chrono::milliseconds(1300);
  });
  // The event log does not belong to the delegate and is still readable after the run; the fixture
  // resets AppKit only afterwards.
  EXPECT_TRUE(EventLog::shared().events(AppKitEventKind::popoverShown).empty());
}

}  // namespace
}  // namespace norvo::app
