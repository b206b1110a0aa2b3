// The debug window: its view tree for each state, the service actions and their results, the
// refresh loop, and that closing the window stops its tasks.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host-app/app/DebugWindowController.h"
#include "host-app/app/DebugWindowView.h"
#include "host-app/app/testing/FakeDebugWindowGuest.h"
#include "host-app/app/testing/ManualClock.h"
#include "platform/macos/appkit/AnimationContext.h"
#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/Rendering.h"
#include "platform/macos/appkit/tests/AppKitFixture.h"
#include "host-app/vm/GuestAgentError.h"
#include "host-app/vm/NorvoVMError.h"

namespace norvo::app {
namespace {

using namespace platform::macos;
using Process = vm::GuestMemoryUsage::Process;

// Drives the debug window through a scripted guest and a clock that the tests move by hand, then
// checks the rendered text, the model's state and the calls the guest counted. Tests script the
// guest's answers first, open the window through `shownView()`, and usually wait in `settled()`
// before they act. Model changes arrive through the event loop, so expectations on them follow a
// `runUntil`. Holding the guest's answers keeps a call in flight, which makes intermediate states
// observable.
std::string render(const ui::Node& node) {
  std::string text;
  for (const auto& line : renderNode(node)) text += line + "\n";
  return text;
}

// Figures chosen so that derived values are easy to check: used is 4 GB - 3 GB = 1 GB, and used
// swap is 1 GB - 768 MB = 256 MB.
vm::GuestMemoryUsage sampleUsage() {
  vm::GuestMemoryUsage usage;
  usage.system = {.totalBytes = 4ull << 30, .availableBytes = 3ull << 30, .freeBytes = 2ull << 30,
                  .buffersBytes = 64ull << 20, .cachedBytes = 512ull << 20, .swapTotalBytes = 1ull << 30,
                  .swapFreeBytes = 768ull << 20};
  // Listed by neither RSS nor pid, so a table that skipped sorting would fail both order checks.
  // The empty name covers the "(unknown)" fallback.
  usage.processes = {{1, "systemd", 12ull << 20}, {4859, "", 30ull << 20}, {77, "norvo-vesk", 200ull << 20}};
  return usage;
}

class DebugWindowTest : public AppKitFixture {
 protected:
  DebugWindowModel::Environment environment() {
    // The lambda reads `machine` whenever it is called, so a test can set it to null and the model
    // then finds no guest.
    return {loop.get_executor(), vmQueue.executor(), clock, [this] { return machine; }};
  }
  std::shared_ptr<DebugWindowView> shownView() {
    controller = DebugWindowController::makeWithNewWindow(environment());
    // Makes this the key window, which the closing test relies on when it closes the application's
    // key window.
    controller->window()->makeKeyAndOrderFront();
    // Both casts are unchecked: they hold only while the window's content is a `HostingController`
    // whose root is a `DebugWindowView`.
    auto hosting = std::static_pointer_cast<HostingController>(controller->window()->contentViewController());
    return std::static_pointer_cast<DebugWindowView>(hosting->rootView());
  }
  // The first refresh is shown and the refresh loop waits on the clock, so advancing the clock
  // now starts the next refresh.
  bool settled(const std::shared_ptr<DebugWindowView>& view) {
    // No single condition is enough. Not loading could also be true before the first refresh
    // begins, the call count shows that the guest was really asked, and a sleeper shows that the
    // loop has reached its wait. Advancing earlier would move the time before the deadline is set,
    // and the next refresh would not come due.
    return runUntil([&] {
      return !view->model()->isLoading() && guest->countOf("getServiceStatus norvo-vesk") > 0 && clock->sleepers() > 0;
    });
  }

  vm::VMActor vmQueue{"com.norvo.vesk.tests.debug-window"};
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::shared_ptr<testing::FakeDebugWindowGuest> guest = std::make_shared<testing::FakeDebugWindowGuest>();
  // What the model is given as its guest; initialized from `guest`, so it must stay declared after
  // it.
  std::shared_ptr<DebugWindowGuest> machine = guest;
  // Declared last and so released first, while the clock, the guest and the queue handed to the
  // model still exist.
  std::shared_ptr<DebugWindowController> controller;
};

TEST_F(DebugWindowTest, TheWindowIsADebugDocumentWindowOf720By520) {
  controller = DebugWindowController::makeWithNewWindow(environment());
  const auto& window = *controller->window();
  EXPECT_EQ("Debug", window.title());
  EXPECT_EQ((Size{720, 520}), window.contentSize());
  EXPECT_EQ(15u, window.styleMask());
  EXPECT_FALSE(window.isReleasedWhenClosed());
  EXPECT_EQ(controller, window.delegate());
}

TEST_F(DebugWindowTest, WithoutAMachineItShowsUnknownNoDataAndRefusesActions) {
  machine = nullptr;
  auto view = shownView();
  // `settled()` can't be used here: with no machine the fake guest is never asked, so its status
  // count would stay at 0.
  ASSERT_TRUE(runUntil([&] { return view->model()->errorMessage().has_value(); }));
  EXPECT_EQ(
      "== Norvo Service ==\n"
      "  <circle gray>  Unknown  [Stop]  [Start]  [Restart]\n"
      "Couldn't reach guest agent (red)\n"
      "<chart.bar> No data\n"
      "Fetching memory usage from the VM\u2026\n",
      render(view->body()));
  ASSERT_TRUE(pressButton(view->body(), "Restart"));
  ASSERT_TRUE(runUntil([&] { return view->model()->serviceActionResult().has_value(); }));
  EXPECT_FALSE(view->model()->serviceActionResult()->success);
  EXPECT_EQ("VM not available", view->model()->serviceActionResult()->message);
  EXPECT_FALSE(view->model()->isServiceActionInProgress());
}

TEST_F(DebugWindowTest, TheGuestsFiguresFillTheGroupsAndTheTableSortedByRSS) {
  guest->memory.answer(sampleUsage());
  guest->status.answer({true, "active", "running"});
  auto view = shownView();
  ASSERT_TRUE(settled(view));
  EXPECT_EQ(
      "== Norvo Service ==\n"
      "  <circle green>  Running  [Stop]  [Start]  [Restart]\n"
      "== System memory ==\n"
      "  Total      4 GB\n"
      "  Available  3 GB\n"
      "  Used       1 GB\n"
      "  Free       2 GB\n"
      "  Buffers    64 MB\n"
      "  Cached     512 MB\n"
      "  Swap       256 MB / 1 GB\n"
      "== Per-process RSS (3) ==\n"
      "  PID   Name        RSS v\n"
      "  77    norvo-vesk  200 MB\n"
      "  4859  (unknown)   30 MB\n"
      "  1     systemd     12 MB\n",
      render(view->body()));
  // Kept in a named variable because the search returns pointers into the tree; searching a
  // temporary would leave them dangling.
  const ui::Node settledBody = view->body();
  const ui::Node* loading = ui::findAll(settledBody, ui::NodeKind::progress).back();
  EXPECT_EQ(0, loading->opacity) << "the loading indicator is transparent between refreshes";
  EXPECT_EQ(1, guest->countOf("getMemoryUsage")) << "the next refresh waits 2 s";

  // A click on the PID header sorts by pid, ascending, at once.
  const ui::Node body = view->body();
  const auto* table = ui::findFirst(body, ui::NodeKind::table);
  ASSERT_NE(nullptr, table);
  // Column 0 is PID. The handler is called directly, as a header click would do, and the model is
  // read without running the loop, so the new order must be applied synchronously.
  table->tableModel->onSortOrderChange(ui::sortOrderAfterClickingColumn(*table->tableModel, 0));
  std::vector<std::uint32_t> pids;
  for (const auto& process : view->model()->processes()) pids.push_back(process.pid);
  EXPECT_EQ((std::vector<std::uint32_t>{1, 77, 4859}), pids);
}

TEST_F(DebugWindowTest, UsedAndSwapUsedAreNeverNegative) {
  vm::GuestMemoryUsage usage;
  // Plain subtraction of these unsigned values would wrap: 1 GB total with 2 GB available, and 1
  // MB of swap with 2 MB free. Both differences must show as zero.
  usage.system = {.totalBytes = 1ull << 30, .availableBytes = 2ull << 30, .swapTotalBytes = 1ull << 20,
                  .swapFreeBytes = 2ull << 20};
  guest->memory.answer(usage);
  auto view = shownView();
  ASSERT_TRUE(settled(view));
  const std::string text = render(view->body());
  EXPECT_NE(std::string::npos, text.find("Used       Zero KB")) << text;
  EXPECT_NE(std::string::npos, text.find("Zero KB / 1 MB")) << text;
  EXPECT_NE(std::string::npos, text.find("Per-process RSS (0)")) << text;
}

TEST_F(DebugWindowTest, AFailedRefreshShowsTheErrorAndKeepsTheLastFiguresAndStatus) {
  guest->memory.answer(sampleUsage());
  guest->status.answer({false, "inactive", "dead"});
  auto view = shownView();
  ASSERT_TRUE(settled(view));
  // Set only after the first refresh has succeeded, so there are earlier figures and an earlier
  // status to keep.
  guest->memory.fail(std::make_exception_ptr(vm::GuestAgentError::notConnected()));
  guest->status.fail(std::make_exception_ptr(vm::GuestAgentError::notConnected()));
  clock->advance(DebugWindowModel::refreshInterval);
  // The second status request also shows that a failed memory request doesn't keep the refresh
  // from asking for the status.
  ASSERT_TRUE(runUntil([&] { return guest->countOf("getServiceStatus norvo-vesk") == 2 && !view->model()->isLoading(); }));
  EXPECT_EQ("Guest agent client is not connected", view->model()->errorMessage());
  EXPECT_EQ(sampleUsage(), view->model()->memoryUsage());
  EXPECT_EQ(3u, view->model()->processes().size());
  const std::string text = render(view->body());
  EXPECT_NE(std::string::npos, text.find("<circle red>  Stopped")) << text;
  EXPECT_NE(std::string::npos, text.find("Guest agent client is not connected (red)")) << text;
}

TEST_F(DebugWindowTest, ServiceActionsSendTheirActionAndShowTheOutcome) {
  struct Case {
    const char* button;
    std::optional<vm::ServiceControlResult> answer;  // none: the call fails
    const char* call;
    bool success;
    const char* message;
  };
  // The expected message depends on the answer: success names the action and drops the guest's
  // text ("ignored"), a failure shows the guest's text, and a failure without text falls back to
  // the exit code.
  const Case cases[] = {
      {"Start", vm::ServiceControlResult{true, "", 0}, "controlService norvo-vesk 1", true, "Start succeeded"},
      {"Stop", vm::ServiceControlResult{true, "ignored", 0}, "controlService norvo-vesk 2", true, "Stop succeeded"},
      {"Restart", vm::ServiceControlResult{true, "", 0}, "controlService norvo-vesk 3", true, "Restart succeeded"},
      {"Restart", vm::ServiceControlResult{false, "Unit norvo-vesk.service not found.", 5},
       "controlService norvo-vesk 3", false, "Unit norvo-vesk.service not found."},
      {"Stop", vm::ServiceControlResult{false, "", 5}, "controlService norvo-vesk 2", false,
       "Operation failed (exit code 5)"},
      {"Start", std::nullopt, "controlService norvo-vesk 1", false, "Guest agent client is not connected"},
  };
  auto view = shownView();
  ASSERT_TRUE(settled(view));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " -> " + c.message);
    if (c.answer) {
      guest->control.answer(*c.answer);
    } else {
      guest->control.fail(std::make_exception_ptr(vm::GuestAgentError::notConnected()));
    }
    // Counts are compared with their values before the press, because buttons recur and earlier
    // cases add calls. The clock stands still during the loop, so no periodic refresh can add a
    // status call.
    const int statusCalls = guest->countOf("getServiceStatus norvo-vesk");
    const int calls = guest->countOf(c.call);
    // Without the hold the action could finish before its in-progress state is seen.
    guest->hold(true);
    ASSERT_TRUE(pressButton(view->body(), c.button));
    ASSERT_TRUE(runUntil([&] { return view->model()->isServiceActionInProgress(); }));
    EXPECT_FALSE(view->model()->serviceActionResult().has_value()) << "the last result goes when an action starts";
    EXPECT_FALSE(pressButton(view->body(), c.button)) << "the buttons are disabled while an action runs";
    EXPECT_NE(nullptr, ui::findFirst(view->body(), ui::NodeKind::progress));
    guest->hold(false);
    ASSERT_TRUE(runUntil([&] { return !view->model()->isServiceActionInProgress(); }));
    EXPECT_EQ(calls + 1, guest->countOf(c.call));
    const auto& result = view->model()->serviceActionResult();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(c.success, result->success);
    EXPECT_EQ(c.message, result->message);
    // Only a call that returned refreshes the status.
    EXPECT_EQ(statusCalls + (c.answer ? 1 : 0), guest->countOf("getServiceStatus norvo-vesk"));
  }
}

TEST_F(DebugWindowTest, ASuccessLineGoesAfterThreeSecondsAndAFailureStays) {
  auto view = shownView();
  ASSERT_TRUE(settled(view));
  // The refresh loop already sleeps on this clock, so the clearing task shows up only as an
  // increase over this number.
  const std::size_t refreshSleepers = clock->sleepers();
  ASSERT_TRUE(pressButton(view->body(), "Restart"));
  ASSERT_TRUE(runUntil([&] { return view->model()->serviceActionResult() && !view->model()->isServiceActionInProgress(); }));
  // The clearing starts as a task of its own: time may move only once it waits on the clock.
  ASSERT_TRUE(runUntil([&] { return clock->sleepers() > refreshSleepers; }));
  const std::string text = render(view->body());
  EXPECT_NE(std::string::npos, text.find("<checkmark.circle.fill green>  Restart succeeded")) << text;
  // Read once the result is on display, so only the animation of its removal is counted.
  const auto animations = AnimationContext::shared().defaultAnimationCount();
  clock->advance(std::chrono::milliseconds(2900));
  // The condition never holds, so the loop simply runs for 50 ms and anything wrongly due at 2.9 s
  // gets its chance to happen.
  runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(view->model()->serviceActionResult().has_value()) << "still shown before 3 s";
  // 2900 ms + 100 ms reaches the 3 s deadline exactly.
  clock->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(runUntil([&] { return !view->model()->serviceActionResult().has_value(); }));
  EXPECT_EQ(animations + 1, AnimationContext::shared().defaultAnimationCount()) << "it fades with the default animation";

  guest->control.answer({false, "", 3});
  ASSERT_TRUE(pressButton(view->body(), "Stop"));
  ASSERT_TRUE(runUntil([&] { return view->model()->serviceActionResult() && !view->model()->isServiceActionInProgress(); }));
  // Well past the 3 s after which a success would have gone.
  clock->advance(std::chrono::seconds(10));
  runUntil([] { return false; }, std::chrono::milliseconds(50));
  ASSERT_TRUE(view->model()->serviceActionResult().has_value());
  EXPECT_EQ("Operation failed (exit code 3)", view->model()->serviceActionResult()->message);
  EXPECT_NE(std::string::npos, render(view->body()).find("<xmark.circle.fill red>")) ;
}

TEST_F(DebugWindowTest, ClosingTheWindowStopsItsTasksAndNothingReachesItAfterwards) {
  guest->memory.answer(sampleUsage());
  auto view = shownView();
  ASSERT_TRUE(settled(view));
  std::weak_ptr<DebugWindowModel> model = view->model();
  // Drops the test's own reference to the view; otherwise the model could stay alive and the
  // expiry check below would prove nothing.
  view.reset();

  // A refresh is in flight at the guest when the window closes; its owner drops the controller.
  guest->hold(true);
  clock->advance(DebugWindowModel::refreshInterval);
  ASSERT_TRUE(runUntil([&] { return guest->countOf("getMemoryUsage") == 2; }));
  // The callback releases the controller while the close is still under way, so closing must
  // tolerate losing its owner at that point.
  controller->setOnClose([this] { controller.reset(); });
  ASSERT_TRUE(Application::shared()->keyWindow()->performClose());
  EXPECT_EQ(nullptr, controller);
  EXPECT_TRUE(runUntil([&] { return model.expired(); })) << "the window's content went with the window";

  guest->hold(false);  // the answer comes back to nobody
  // Many refresh intervals long: a surviving loop would ask the guest again and raise the count
  // above 2.
  clock->advance(std::chrono::seconds(60));
  runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(2, guest->countOf("getMemoryUsage"));
  // No task may be left waiting on the clock, neither the refresh loop nor a pending clearing.
  EXPECT_EQ(0u, clock->sleepers());
}

}  // namespace
}  // namespace norvo::app
