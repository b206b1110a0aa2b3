/*
 * Drives a console front end through a pipe, as a user would by typing, and checks the text it
 * prints. A small application with a status menu and a window is built afresh for each test;
 * command lines go into the pipe's write end, the console reads them on the fixture's event loop,
 * and its output collects in one string stream. Tests and console share a thread, so nothing is
 * read or printed unless the loop runs, which the send helper, runUntil and the run_for calls take
 * care of.
 */
#include "platform/macos/appkit/console/ConsoleFrontEnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/macos/appkit/tests/AppKitFixture.h"
#include "platform/macos/appkit/HostingController.h"
#include "platform/macos/appkit/Pasteboard.h"
#include "platform/macos/appkit/Popover.h"
#include "platform/macos/appkit/StatusBar.h"
#include "platform/macos/appkit/UpdaterController.h"
#include "platform/macos/appkit/Window.h"
#include "platform/macos/appkit/Workspace.h"

namespace platform::macos {
namespace {

using namespace std::chrono_literals;

// A little application on the object model: a status menu whose commands copy an address, open
// a URL, check for updates, open a window with a declarative view, and quit.
class SampleApp final : public ActionTarget, public MenuDelegateProtocol {
 public:
  // Returns true only for the three selectors it handles. "terminate:" and "checkForUpdates:" are
  // not among them, because those items get the Application and the updater as their targets.
  bool performAction(std::string_view selector, ActionSender) override {
    if (selector == "copyIP") {
      Pasteboard::general().clearContents();
      Pasteboard::general().setString("10.0.0.5");
    } else if (selector == "openWebApp") {
      Workspace::shared().open(*URL::parse("https://app.norvo.example/"));
    } else if (selector == "openDebugWindow") {
      openWindow();
    } else {
      return false;
    }
    return true;
  }
  void menuNeedsUpdate(Menu& menu) override {
    ++updates;
    // Index 0 is the status line only because the fixture adds that item to the menu first.
    menu.itemAt(0)->setTitle(running ? "Running" : "Starting...");
  }

  // A count the Add button changes, and a figure that refreshes on its own.
  class Counter final : public DeclarativeView {
   public:
    ui::Node body() override {
      // Only the figure is marked live, so a new count is a change of state. The button's action
      // captures this, so a tree returned here must not be pressed once the Counter is gone.
      return ui::vstack(ui::HorizontalAlignment::leading, 8,
                        {ui::text("count " + std::to_string(count)), ui::text("figure " + std::to_string(figure)).liveFigure(),
                         ui::button("Add", [this] {
                           ++count;
                           invalidate();
                         })});
    }
    void refreshFigure() {
      ++figure;
      invalidate();
    }
    int count = 0;
    int figure = 0;
  };

  void openWindow() {
    counter = std::make_shared<Counter>();
    window = Window::create(std::make_shared<HostingController>(counter));
    window->setTitle("Debug");
    window->makeKeyAndOrderFront();
  }

  std::shared_ptr<StatusItem> statusItem;
  std::shared_ptr<StandardUpdaterController> updater = StandardUpdaterController::create(true);
  std::shared_ptr<Counter> counter;
  std::shared_ptr<Window> window;
  bool running = false;
  int updates = 0;
};

class ConsoleFrontEndTest : public AppKitFixture {
 protected:
  ConsoleFrontEndTest() {
    EXPECT_EQ(0, ::pipe2(pipeEnds, O_CLOEXEC));
    ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);  // the test writes and reads on one thread
    app = std::make_shared<SampleApp>();
    app->statusItem = StatusBar::system().statusItem(StatusBar::variableLength);
    auto menu = Menu::create();
    auto status = MenuItem::create("Starting...");
    status->setEnabled(false);
    status->setImage(Image::systemSymbol("circle.fill")->withPaletteColors({Color::yellow}));
    menu->addItem(status);
    // The separator takes a line in the printed menu but no number, so the item after it is 2, and
    // the only entry of the Network submenu is 3.1.
    menu->addItem(MenuItem::separator());
    addItem(*menu, "Open Norvo Web App", "openWebApp", app);
    auto network = MenuItem::create("Network");
    network->setSubmenu(Menu::create("Network"));
    addItem(*network->submenu(), "IP: 10.0.0.5", "copyIP", app, "c");
    menu->addItem(network);
    addItem(*menu, "Check for Updates...", "checkForUpdates:", app->updater);
    addItem(*menu, "Open Debug window", "openDebugWindow", app);
    addItem(*menu, "Quit", "terminate:", Application::shared(), "q");
    menu->setDelegate(app);
    app->statusItem->setMenu(menu);
    console = std::make_unique<ConsoleFrontEnd>(loop.get_executor(), pipeEnds[0], output);
  }
  ~ConsoleFrontEndTest() override {
    // The console goes first because it reads from pipeEnds[0]; closing the descriptor under a
    // live reader would leave it with a number the system may hand out again.
    console.reset();
    ::close(pipeEnds[0]);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  }

  // Takes the target weakly, so passing it here does not keep it alive; the fixture's app member
  // does that for the SampleApp and, through it, the updater.
  static void addItem(Menu& menu, std::string title, std::string selector, std::weak_ptr<ActionTarget> target,
                      std::string key = {}) {
    auto item = MenuItem::create(std::move(title), std::move(selector), std::move(key));
    item->setTarget(std::move(target));
    menu.addItem(item);
  }

  // Writes `lines` to the console's input, running the loop (the reader) whenever the pipe is
  // full, and waits until the output holds `expected`.
  void send(const std::string& lines, const std::string& expected) {
    std::string_view rest = lines;
    // A full pipe makes write return -1 and leaves rest as it was, so the next turn tries again
    // after the loop has let the console drain it. Empty lines finish at once, which makes
    // send("", text) a plain wait for text.
    EXPECT_TRUE(runUntil([&] {
      const ssize_t written = ::write(pipeEnds[1], rest.data(), rest.size());
      if (written > 0) rest.remove_prefix(static_cast<std::size_t>(written));
      return rest.empty();
    }));
    // The whole output so far is searched and nothing is cleared between calls, so text printed by
    // an earlier command satisfies this at once.
    EXPECT_TRUE(runUntil([&] { return output.str().find(expected) != std::string::npos; }))
        << "expected \"" << expected << "\" in:\n"
        << output.str();
  }

  int pipeEnds[2] = {-1, -1};
  std::ostringstream output;
  std::shared_ptr<SampleApp> app;
  std::unique_ptr<ConsoleFrontEnd> console;
};

TEST_F(ConsoleFrontEndTest, MenuPrintsTheStatusItemAndTheRefreshedNumberedMenu) {
  app->running = true;
  send("menu\n",
       "status item: no image, alpha 1.00\n"
       "  1  Running  <circle.fill yellow>  (disabled)\n"
       "     ----\n"
       "  2  Open Norvo Web App\n"
       "  3  Network  >\n"
       "    3.1  IP: 10.0.0.5  [c]\n"
       "  4  Check for Updates...\n"
       "  5  Open Debug window\n"
       "  6  Quit  [q]\n");
  EXPECT_EQ(1, app->updates);
}

TEST_F(ConsoleFrontEndTest, ChooseRunsItemsAndReportsWhatCannotBeChosen) {
  send("choose 2\n", "chose 2: Open Norvo Web App\nopened URL https://app.norvo.example/\n");
  send("choose 4\n", "checking for updates");
  send("choose 1\n", "item 1 (Starting...) is disabled\n");
  send("choose 9\n", "no item 9\n");
  send("choose 3\n", "3  Network:\n  1  IP: 10.0.0.5  [c]\n");
  send("choose 3.1\n", "chose 3.1: IP: 10.0.0.5\n");
  send("pasteboard\n", "pasteboard: 10.0.0.5\n");
  EXPECT_EQ(1, app->updater->checksRequested());
  // A choice that runs an item closes the menu; one that cannot be run leaves it open.
  EXPECT_EQ(3, app->updates);
}

TEST_F(ConsoleFrontEndTest, KeysReachTheOpenMenuOnly) {
  send("pasteboard\n", "pasteboard: (empty)\n");
  send("key c\n", "nothing answers that key (menu keys work while the menu is open)\n");
  send("menu\nkey c\n", "chose IP: 10.0.0.5\n");
  send("pasteboard\n", "pasteboard: 10.0.0.5\n");
}

TEST_F(ConsoleFrontEndTest, WindowsArePrintedRedrawnPressedAndClosed) {
  send("press Add\n", "no key window\n");
  send("choose 5\n", "window \"Debug\" (key)\n  count 0\n  figure 0\n  [Add]\n");
  send("press Add\n", "pressed [Add]\n");
  send("", "window \"Debug\" (key)\n  count 1\n");
  send("press Remove\n", "no button \"Remove\" in window \"Debug\"\n");
  send("close Other\n", "no window \"Other\"\n");
  send("close Debug\n", "window closed: Debug\n");
}

TEST_F(ConsoleFrontEndTest, AWindowIsReprintedWhenItsStateChangesNotWhenItsFiguresRefresh) {
  send("choose debug\n", "chose 5: Open Debug window\nwindow \"Debug\" (key)\n  count 0\n  figure 0\n  [Add]\n");
  const std::string opened = output.str();
  // Five refreshes of 200 ms each give the console a full second in which to reprint, and the
  // output must still not change by a character.
  for (int refresh = 0; refresh < 5; ++refresh) {
    app->counter->refreshFigure();
    loop.run_for(200ms);  // longer than the console waits for content to settle
  }
  EXPECT_EQ(opened, output.str());
  send("show Debug\n", "window \"Debug\" (key)\n  count 0\n  figure 5\n  [Add]\n");
  send("press add\n", "pressed [Add]\nwindow \"Debug\" (key)\n  count 1\n  figure 5\n");
  send("show Other\n", "no window \"Other\"\n");
}

TEST_F(ConsoleFrontEndTest, AWindowWhoseStateArrivesJustAfterItOpensIsPrintedOnceWithIt) {
  send("choose debug\n", "chose 5: Open Debug window\n");
  // Its state comes in twice, each time sooner than the console waits for a window to settle.
  for (int arrival = 0; arrival < 2; ++arrival) {
    // The second change comes about 200 ms after opening, which is longer than the settling time,
    // so the wait has to start again with each change for count 2 to be in the first print.
    loop.run_for(100ms);
    ++app->counter->count;
    app->counter->invalidate();
  }
  send("", "window \"Debug\" (key)\n  count 2\n");
  // Leaves time for a second print to show up. Only the [Add] line contains a '[', so counting
  // that character counts the prints of the window.
  loop.run_for(700ms);
  const std::string printed = output.str();
  EXPECT_EQ(1u, std::count(printed.begin(), printed.end(), '[')) << "printed once:\n" << printed;
}

TEST_F(ConsoleFrontEndTest, ChooseTakesATitleAndListsTheItemsAnAmbiguousOneMatches) {
  send("choose ip\n", "chose 3.1: IP: 10.0.0.5\n");
  send("choose open\n", "several items match \"open\"; choose one by number:\n  2  Open Norvo Web App\n  5  Open Debug window\n");
  send("choose Preferences\n", "no item \"Preferences\"\n");
  send("choose quit\n", "chose 6: Quit\n");  // an exact title wins
}

TEST_F(ConsoleFrontEndTest, ReturnPressesTheKeyWindowsDefaultButtonAndOutsideClicksCloseAPopover) {
  auto controller = std::make_shared<ViewController>();
  auto dismiss = std::make_shared<RecordingTarget>(std::vector<std::string>{"dismissTapped"});
  auto gotIt = Button::create("Got it", dismiss, "dismissTapped");
  gotIt->setKeyEquivalent("\r");
  controller->view()->addSubview(TextField::labelWithString("Norvo Vesk lives in your menu bar."));
  controller->view()->addSubview(gotIt);
  auto popover = Popover::create();
  popover->setBehavior(Popover::Behavior::transient);
  popover->setContentViewController(controller);
  popover->show(Rect{}, app->statusItem->button(), RectEdge::minY);
  controller->view()->window()->makeKey();
  send("", "popover shown:\n  Norvo Vesk lives in your menu bar.\n  [Got it (Return)]\n");
  // Return reaches the button through its "\r" key equivalent. The action only records the
  // selector, so the popover stays up until the menu command closes it.
  send("key return\n", "pressed [Got it]\n");
  EXPECT_EQ(std::vector<std::string>{"dismissTapped"}, dismiss->received);
  send("menu\n", "popover closed\n");
}

TEST_F(ConsoleFrontEndTest, QuitEndsTheRunLoop) {
  send("quit\n", "quitting\n");
  EXPECT_TRUE(Application::shared()->isTerminated());
}

TEST_F(ConsoleFrontEndTest, TheEndOfInputDoesNotQuit) {
  send("help\n", "commands: menu");
  send("bogus\n", "unknown command \"bogus\"\n");
  send("choose 2", "");  // a last line without its newline still counts
  ::close(pipeEnds[1]);
  // Keeps the destructor from closing the same descriptor number twice.
  pipeEnds[1] = -1;
  EXPECT_TRUE(runUntil([&] { return console->hasReachedEndOfInput(); }));
  EXPECT_NE(std::string::npos, output.str().find("chose 2: Open Norvo Web App"));
  EXPECT_NE(std::string::npos, output.str().find("input ended; Norvo Vesk keeps running: press Ctrl-C, or run \"kill "));
  EXPECT_FALSE(Application::shared()->isTerminated());
  console->execute("pasteboard");  // the application still answers
  EXPECT_NE(std::string::npos, output.str().find("pasteboard: (empty)"));
}

TEST_F(ConsoleFrontEndTest, AnOverlongLineIsIgnoredAndReadingGoesOn) {
  // 70 * 1024 is 71,680 characters, more than the 65,536 bytes a Linux pipe holds by default, so
  // this also takes send through its retry path. The second command shows that the reader picks up
  // again after the newline.
  send(std::string(70 * 1024, 'x') + "\npasteboard\n", "line too long; ignored\npasteboard: (empty)\n");
}

TEST_F(ConsoleFrontEndTest, CommandsAlsoComeFromAPlainFile) {
  const auto path = std::filesystem::temp_directory_path() / ("norvo-console-" + std::to_string(::getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path) << "choose 3.1\npasteboard\n";
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  std::ostringstream fileOutput;
  {
    ConsoleFrontEnd fromFile(loop.get_executor(), file, fileOutput);
    EXPECT_TRUE(runUntil([&] { return fromFile.hasReachedEndOfInput(); }));
  }
  ::close(file);
  std::filesystem::remove(path);
  EXPECT_NE(std::string::npos, fileOutput.str().find("pasteboard: 10.0.0.5\ninput ended")) << fileOutput.str();
}

TEST_F(ConsoleFrontEndTest, TheInputKeepsItsFileStatusFlags) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  // Status flags such as O_NONBLOCK belong to the open file description, so changing them would
  // also affect others that share it, for example a shell on the same terminal.
  const int before = ::fcntl(ends[0], F_GETFL);
  std::ostringstream quiet;
  {
    ConsoleFrontEnd reader(loop.get_executor(), ends[0], quiet);
    ASSERT_EQ(5, ::write(ends[1], "help\n", 5));
    EXPECT_TRUE(runUntil([&] { return quiet.str().find("commands:") != std::string::npos; }));
  }
  // Compared after the reader is destroyed, so this judges the flags it leaves behind.
  EXPECT_EQ(before, ::fcntl(ends[0], F_GETFL));
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace platform::macos
