/*
 * Runs a line-based console on the application's main loop. Bytes read from a duplicated input
 * descriptor are gathered into lines, parsed, and carried out on the live menu, windows and
 * buttons. In the other direction, application events arrive through an EventLog observer and are
 * printed, with window content held back by timers until it has calmed down. Both directions share
 * one State object, whose callbacks hold only weak references to it, so a late callback finds it
 * gone and does nothing. State must be started after a shared_ptr owns it, and stopped before the
 * front end lets go of it.
 */
#include "platform/macos/appkit/console/ConsoleFrontEnd.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/HostingController.h"
#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/Pasteboard.h"
#include "platform/macos/appkit/Popover.h"
#include "platform/macos/appkit/Rendering.h"
#include "platform/macos/appkit/StatusBar.h"
#include "platform/macos/appkit/console/ConsoleCommand.h"

namespace platform::macos {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Counted in bytes without the newline. A longer line is dropped up to its newline and never
// executed, so the buffer cannot grow without bound.
constexpr std::size_t maximumLineLength = 64 * 1024;
// Window content that changes in quick steps (a spinner, then figures) is printed once settled.
constexpr auto redrawDelay = 150ms;
// A window just shown is printed once its first content has come in: when its content has been
// quiet for settleQuiet, and at the latest settleLimit after it appeared. So opening a window that
// fetches its state and figures prints it once, with them, rather than once per arrival.
constexpr auto settleQuiet = 500ms;
constexpr auto settleLimit = 2s;

// The terminal's height in lines: the standard output's window size, else $LINES; none when
// neither says (output to a file or a pipe), and nothing is cut then.
std::optional<std::size_t> terminalHeight() {
  // The call fails when the output is no terminal, and a terminal may report 0 rows; both cases go
  // on to $LINES.
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  const char* lines = std::getenv("LINES");
  if (lines == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(lines, &end, 10);
  // Refuses text without a leading number, text with something after it such as "24x", and 0, so a
  // caller never gets a height of zero.
  if (end == lines || *end != '\0' || value == 0) return std::nullopt;
  return value;
}

// The first status item that has a menu stands for the application; the others are ignored. The
// result is null while there is none, so callers must check it.
std::shared_ptr<StatusItem> applicationStatusItem() {
  for (const auto& item : StatusBar::system().items()) {
    if (item->menu()) return item;
  }
  return nullptr;
}

std::string pathText(const std::vector<int>& path) {
  std::string text;
  for (int number : path) text += (text.empty() ? "" : ".") + std::to_string(number);
  return text;
}

// The buttons of a retained view tree, depth first.
void collectButtons(const View& view, std::vector<std::shared_ptr<Button>>& buttons) {
  // Only descendants are tested, not `view` itself. A button is added before any buttons nested in
  // it.
  for (const auto& child : view.subviews()) {
    if (auto button = std::dynamic_pointer_cast<Button>(child)) buttons.push_back(button);
    collectButtons(*child, buttons);
  }
}

// The one candidate whose title answers `typed` best: an exact match, else the only one that
// contains it. Sets `ambiguous` when several contain it and none is exact.
template <class Candidate, class TitleOf>
const Candidate* bestTitleMatch(const std::vector<Candidate>& candidates, const std::string& typed, TitleOf titleOf,
                                bool& ambiguous) {
  // The result points into `candidates`, so that vector must outlive it. `ambiguous` is not
  // written when an exact match returns early, so callers set it to false first.
  const Candidate* containing = nullptr;
  int containingCount = 0;
  for (const Candidate& candidate : candidates) {
    const TitleMatch match = matchTitle(titleOf(candidate), typed);
    if (match == TitleMatch::exact) return &candidate;
    // Only the first containing candidate is kept; the count tells whether it is the sole one.
    // With "Debug Log" and "Debug Menu", typing "debug" counts 2 and returns null, while typing
    // "debug log" returns the first at once.
    if (match == TitleMatch::contains && ++containingCount == 1) containing = &candidate;
  }
  ambiguous = containingCount > 1;
  return containingCount == 1 ? containing : nullptr;
}

// A visible, numbered menu item and its path.
struct NumberedItem {
  std::vector<int> path;
  std::shared_ptr<MenuItem> item;
};

// Every visible item of `menu` and its submenus, numbered as renderMenu numbers them.
void collectItems(const Menu& menu, const std::vector<int>& prefix, std::vector<NumberedItem>& items) {
  int number = 0;
  for (const auto& item : menu.items()) {
    // Skipped items use up no number, and a hidden item's submenu is skipped with it. For Open, a
    // separator, a hidden item and Debug, Debug is 2 and its first visible subitem 2.1.
    if (item->isHidden() || item->isSeparatorItem()) continue;
    std::vector<int> path = prefix;
    path.push_back(++number);
    items.push_back({path, item});
    if (item->submenu()) collectItems(*item->submenu(), path, items);
  }
}

// Depth first, and the first button with the key ends the search even if it is disabled, so the
// caller has to check that.
std::shared_ptr<Button> findButtonWithKey(const View& view, const std::string& key) {
  for (const auto& child : view.subviews()) {
    if (auto button = std::dynamic_pointer_cast<Button>(child); button && button->keyEquivalent() == key) return button;
    if (auto found = findButtonWithKey(*child, key)) return found;
  }
  return nullptr;
}

// Tests `view` itself before its children, because a window's content view may be the hosting
// view.
std::shared_ptr<HostingView> findHostingView(const std::shared_ptr<View>& view) {
  if (auto hosting = std::dynamic_pointer_cast<HostingView>(view)) return hosting;
  for (const auto& child : view->subviews()) {
    if (auto found = findHostingView(child)) return found;
  }
  return nullptr;
}

}  // namespace

struct ConsoleFrontEnd::State : std::enable_shared_from_this<ConsoleFrontEnd::State> {
  // Reads from a duplicate, so closing it in stop() leaves the caller's descriptor open.
  // Duplicates share their file status flags, though, and Asio may make the input non-blocking;
  // hence the flags are saved before assign() and put back in stop().
  State(asio::any_io_executor mainExecutor, int descriptor, std::ostream& stream)
      : executor(mainExecutor), input(mainExecutor), out(stream), redrawTimer(mainExecutor) {
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    savedFlags = copy >= 0 ? ::fcntl(copy, F_GETFL) : -1;
    if (copy < 0) {
      // Without a descriptor the front end counts as at its end of input: readMore() returns at
      // once, but events are still printed and execute() still works.
      endOfInput = true;
      return;
    }
    boost::system::error_code error;
    input.assign(copy, error);
    if (error) {
      // Regular files and /dev/null cannot be polled; they never block, so plain reads serve.
      blockingDescriptor = copy;
    }
  }

  // Kept out of the constructor because weak_from_this() yields an empty pointer until a
  // shared_ptr owns the object, and every callback would then do nothing.
  void start() {
    print({"Norvo Vesk console: type \"menu\" to open the status menu, \"help\" for the commands"});
    observerToken = EventLog::shared().addObserver([weak = weak_from_this()](const AppKitEvent& event) {
      if (const auto self = weak.lock()) self->onEvent(event);
    });
    readMore();
  }

  // Ends every source of callbacks: the observer, the redraw timer, the settling timers (destroyed
  // with their entries) and the pending read.
  void stop() {
    EventLog::shared().removeObserver(observerToken);
    redrawTimer.cancel();
    settling.clear();
    // Must come before the closing below, since the flags are set through the duplicate.
    if (savedFlags >= 0) ::fcntl(blockingDescriptor >= 0 ? blockingDescriptor : input.native_handle(), F_SETFL, savedFlags);
    boost::system::error_code ignored;
    input.close(ignored);
    if (blockingDescriptor >= 0) ::close(blockingDescriptor);
    blockingDescriptor = -1;
    // Also makes received() give up the rest of its chunk when a command it ran led to this stop.
    endOfInput = true;
  }

  // Input ---------------------------------------------------------------------------------------

  void readMore() {
    if (endOfInput) return;
    if (blockingDescriptor >= 0) {
      // Posts each read instead of looping, so other work on the main loop gets its turn between
      // chunks. stop() may run between the post and the read, hence the second look at the
      // descriptor.
      asio::post(executor, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->blockingDescriptor < 0) return;
        const ssize_t count = ::read(self->blockingDescriptor, self->chunk.data(), self->chunk.size());
        self->received(count > 0 ? static_cast<std::size_t>(count) : 0);
      });
      return;
    }
    input.async_read_some(asio::buffer(chunk), [weak = weak_from_this()](boost::system::error_code error, std::size_t count) {
      const auto self = weak.lock();
      // An aborted read comes from closing the input, not from its end, so it must not print the
      // end-of-input message. Other errors count as the end.
      if (!self || error == asio::error::operation_aborted) return;
      self->received(error ? 0 : count);
    });
  }

  // `count` bytes arrived in `chunk`; none means the input ended.
  void received(std::size_t count) {
    if (count == 0) {
      // A last line without a newline is still carried out, unless it had grown too long.
      if (!pending.empty() && !discardingLongLine) execute(pending);
      pending.clear();
      endOfInput = true;
      // No command can come any more, so "quit" cannot either: name the ways that still work.
      print({"input ended; Norvo Vesk keeps running: press Ctrl-C, or run \"kill " + std::to_string(::getpid()) +
             "\", to quit"});
      return;
    }
    // `pending` survives from one chunk to the next: "me" followed by "nu\n" executes "menu" once.
    // A carriage return stays in the line, and the parser trims it off.
    for (char c : std::string_view(chunk.data(), count)) {
      if (c != '\n') {
        if (pending.size() < maximumLineLength) {
          pending.push_back(c);
        } else {
          discardingLongLine = true;
        }
        continue;
      }
      if (discardingLongLine) {
        print({"line too long; ignored"});
      } else {
        execute(pending);
      }
      pending.clear();
      discardingLongLine = false;
      if (endOfInput) return;  // quit, or stopped while executing
    }
    // The next read starts only after the whole chunk has been handled, because it writes into the
    // same buffer.
    readMore();
  }

  // Commands ------------------------------------------------------------------------------------

  void execute(std::string_view line) {
    // Reached both from the input and from the public execute(), so the thread is checked here for
    // both.
    NORVO_ASSERT_MAIN_THREAD();
    const ConsoleCommand command = parseConsoleCommand(line);
    switch (command.verb) {
      case ConsoleCommand::Verb::none: return;
      case ConsoleCommand::Verb::invalid: return print({command.problem, std::string(consoleCommandUsage())});
      case ConsoleCommand::Verb::help: return print({std::string(consoleCommandUsage())});
      case ConsoleCommand::Verb::menu: return showMenu();
      case ConsoleCommand::Verb::choose: return command.path.empty() ? chooseTitled(command.argument) : choose(command.path);
      case ConsoleCommand::Verb::key: return pressKey(command.argument);
      case ConsoleCommand::Verb::press: return pressButton(command.argument);
      case ConsoleCommand::Verb::close: return closeWindow(command.argument);
      case ConsoleCommand::Verb::show: return showWindow(command.argument, command.allRows);
      case ConsoleCommand::Verb::pasteboard: {
        const auto text = Pasteboard::general().string();
        return print({"pasteboard: " + (text ? *text : std::string("(empty)"))});
      }
      case ConsoleCommand::Verb::quit:
        print({"quitting"});
        return Application::shared()->terminate();
    }
  }

  // Opens the status item's menu as a click on the item does. Returns it, or null after saying
  // why there is none.
  std::shared_ptr<Menu> openMenu() {
    Application::shared()->noteUserInteraction(nullptr);  // a click in the menu bar
    const auto item = applicationStatusItem();
    if (!item) {
      print({"no status item with a menu yet"});
      return nullptr;
    }
    // Done before anyone renders or searches the menu, so that they work on the prepared items.
    // `menuOpen` then stays set until an item is chosen.
    item->menu()->prepareToOpen();
    menuOpen = true;
    return item->menu();
  }

  void showMenu() {
    const auto menu = openMenu();
    if (!menu) return;
    std::vector<std::string> lines{renderStatusItem(*applicationStatusItem())};
    for (const std::string& line : renderMenu(*menu)) lines.push_back("  " + line);
    print(lines);
  }

  void choose(const std::vector<int>& path) {
    const auto item = applicationStatusItem();
    // An open menu is used as it is; preparing it again could change the items behind the numbers
    // the user has just read. If none is open, choosing opens it without printing it.
    const auto menu = menuOpen && item ? item->menu() : openMenu();
    if (!menu) return;
    const auto chosen = menuItemAtPath(*menu, path);
    if (!chosen) return print({"no item " + pathText(path)});
    // Choosing a submenu only lists it and leaves the menu open: after "choose 4", "choose 4.1"
    // picks from that list. This comes before the enabled check, so a disabled submenu can be
    // listed too.
    if (chosen->submenu()) {
      std::vector<std::string> lines{pathText(path) + "  " + chosen->title() + ":"};
      for (const std::string& line : renderMenu(*chosen->submenu())) lines.push_back("  " + line);
      return print(lines);
    }
    if (!chosen->isEnabled()) return print({"item " + pathText(path) + " (" + chosen->title() + ") is disabled"});
    // Cleared before the action runs, so a command that follows, even one run from within the
    // action, starts with a closed menu.
    menuOpen = false;
    print({"chose " + pathText(path) + ": " + chosen->title()});
    chosen->performAction();
  }

  // Chooses the item whose title answers `title` (see bestTitleMatch), submenus included.
  void chooseTitled(const std::string& title) {
    // Finds the path for the title and leaves the rest to choose(). The menu is marked open by
    // then, so choose() searches the same menu without preparing it again, and the path still
    // fits.
    const auto item = applicationStatusItem();
    const auto menu = menuOpen && item ? item->menu() : openMenu();
    if (!menu) return;
    std::vector<NumberedItem> items;
    collectItems(*menu, {}, items);
    bool ambiguous = false;
    const NumberedItem* found = bestTitleMatch(items, title, [](const NumberedItem& each) { return each.item->title(); }, ambiguous);
    if (found) return choose(found->path);
    if (!ambiguous) return print({"no item \"" + title + "\""});
    std::vector<std::string> lines{"several items match \"" + title + "\"; choose one by number:"};
    for (const NumberedItem& each : items) {
      // An exact match would have been chosen above, so the items listed here are those that
      // merely contain the text.
      if (matchTitle(each.item->title(), title) != TitleMatch::none) lines.push_back("  " + pathText(each.path) + "  " + each.item->title());
    }
    print(lines);
  }

  // The key window goes first: an enabled button with this key wins over a menu item with the same
  // one. A missing or disabled button lets the key go on to the menu, but only while that is open.
  void pressKey(const std::string& key) {
    if (const auto window = Application::shared()->keyWindow()) {
      if (const auto button = findButtonWithKey(*window->contentView(), key); button && button->isEnabled()) {
        print({"pressed [" + button->title() + "]"});
        button->performClick();
        return;
      }
    }
    const auto item = applicationStatusItem();
    if (menuOpen && item) {
      if (const auto chosen = item->menu()->itemWithKeyEquivalent(key)) {
        menuOpen = false;
        print({"chose " + chosen->title()});
        chosen->performAction();
        return;
      }
    }
    print({"nothing answers that key" + std::string(menuOpen ? "" : " (menu keys work while the menu is open)")});
  }

  // Searches in two stages: first the Button objects among the window's views, then the button
  // nodes of the hosted content. The answer is printed before the click, so that it precedes
  // whatever the click causes to be printed.
  void pressButton(const std::string& title) {
    const auto window = Application::shared()->keyWindow();
    if (!window) return print({"no key window"});
    Application::shared()->noteUserInteraction(window);
    const std::string where = window->title().empty() ? "the key window" : "window \"" + window->title() + "\"";
    bool ambiguous = false;
    std::vector<std::shared_ptr<Button>> buttons;
    collectButtons(*window->contentView(), buttons);
    if (const auto* button = bestTitleMatch(buttons, title, [](const auto& each) { return each->title(); }, ambiguous)) {
      if (!(*button)->isEnabled()) return print({"button \"" + (*button)->title() + "\" is disabled"});
      print({"pressed [" + (*button)->title() + "]"});
      (*button)->performClick();
      return;
    }
    // Hosted content is searched only when the views gave no match at all; several containing
    // matches there already make the title ambiguous.
    if (const auto hosting = !ambiguous ? findHostingView(window->contentView()) : nullptr) {
      // `nodes` holds pointers into this local tree, so the tree has to stay alive until the press
      // is done.
      const ui::Node body = hosting->body();
      const std::vector<const ui::Node*> nodes = ui::findAll(body, ui::NodeKind::button);
      if (const auto* found = bestTitleMatch(nodes, title, [](const ui::Node* each) { return each->text; }, ambiguous)) {
        const std::string pressed = (*found)->text;
        if ((*found)->isDisabled) return print({"button \"" + pressed + "\" is disabled"});
        print({"pressed [" + pressed + "]"});
        ui::pressButton(body, pressed);
        return;
      }
    }
    if (ambiguous) return print({"several buttons in " + where + " match \"" + title + "\"; give the whole title"});
    print({"no button \"" + title + "\" in " + where});
  }

  void closeWindow(const std::string& title) {
    for (const auto& window : Application::shared()->windows()) {
      // Unlike button and item titles, a window title must match exactly, including upper and
      // lower case. Only windows of the regular role can be closed this way.
      if (window->role() == Window::Role::regular && window->title() == title) {
        Application::shared()->noteUserInteraction(window);
        if (!window->performClose()) print({"window \"" + title + "\" cannot be closed"});
        return;
      }
    }
    print({"no window \"" + title + "\""});
  }

  // Prints the visible window titled `title` as it is now, figures included; with `allRows`
  // every row of its tables, else as many as the terminal's height leaves room for.
  void showWindow(const std::string& title, bool allRows) {
    for (const auto& window : Application::shared()->windows()) {
      // Prints even if nothing has changed, since the user asked for it, and covers visible
      // windows of any role.
      if (window->isVisible() && window->title() == title) return printWindow(*window, false, allRows);
    }
    print({"no window \"" + title + "\""});
  }

  // Output --------------------------------------------------------------------------------------

  void onEvent(const AppKitEvent& event) {
    switch (event.kind) {
      case AppKitEventKind::urlOpened: return print({"opened URL " + event.detail});
      case AppKitEventKind::urlNotOpened: return print({"no application opens URL " + event.detail});
      case AppKitEventKind::aboutPanelShown: return print({"About panel: " + event.detail});
      case AppKitEventKind::updateCheck:
        return print({"checking for updates (this build has no update feed; nothing is downloaded)"});
      case AppKitEventKind::popoverShown: {
        std::vector<std::string> lines{"popover shown:"};
        if (const auto window = event.window.lock()) {
          for (const std::string& line : renderView(*window->contentView())) lines.push_back("  " + line);
        }
        return print(lines);
      }
      case AppKitEventKind::popoverClosed: return print({"popover closed"});
      case AppKitEventKind::windowShown: return startSettling(event.window);
      case AppKitEventKind::windowClosed:
        // The maps are keyed by address, which a later window may get again; a leftover outline
        // could then suppress that window's redraw. If the window is already gone, the key is null
        // and nothing is erased.
        lastPrinted.erase(event.window.lock().get());
        settling.erase(event.window.lock().get());
        return print({"window closed: " + event.detail});
      case AppKitEventKind::windowContentChanged:
        // While a window is settling, a change only prolongs the wait; a redraw as well would
        // print the window twice.
        if (const auto it = settling.find(event.window.lock().get()); it != settling.end()) {
          return waitForQuiet(*it->second);
        }
        return scheduleRedraw(event.window);
      case AppKitEventKind::applicationActivated:
      case AppKitEventKind::applicationTerminated:
      case AppKitEventKind::pasteboardChanged: return;
    }
  }

  // A window shown and not yet printed (see settleQuiet).
  struct Settling {
    std::weak_ptr<Window> window;
    asio::steady_timer timer;
    asio::steady_timer::time_point limit;
  };

  void startSettling(const std::weak_ptr<Window>& shown) {
    const auto window = shown.lock();
    if (!window) return;
    auto& entry = settling[window.get()];
    // A window shown again while settling gets a new entry; destroying the old one cancels its
    // timer, and the limit counts from now.
    entry = std::make_unique<Settling>(Settling{shown, asio::steady_timer(executor), {}});
    entry->limit = asio::steady_timer::clock_type::now() + settleLimit;
    waitForQuiet(*entry);
  }

  // (Re)starts the wait for `entry`'s window to be quiet; a change cancels the wait before.
  void waitForQuiet(Settling& entry) {
    // The earlier of the two times wins. For a window shown at 0 s, a change at 0.4 s moves the
    // printing from 0.5 s to 0.9 s, but one at 1.8 s moves it to 2 s, not 2.3 s.
    entry.timer.expires_at(std::min(asio::steady_timer::clock_type::now() + settleQuiet, entry.limit));
    // The captured address serves only as a map key and is never dereferenced; the window itself
    // is reached through the entry's weak pointer.
    entry.timer.async_wait([weak = weak_from_this(), key = entry.window.lock().get()](boost::system::error_code error) {
      const auto self = weak.lock();
      if (!self || error) return;
      const auto it = self->settling.find(key);
      if (it == self->settling.end()) return;
      const auto window = it->second->window.lock();
      // Removed before printing, so that later changes are treated as ordinary redraws.
      self->settling.erase(it);
      if (window && window->isVisible()) self->printWindow(*window);
    });
  }

  void scheduleRedraw(const std::weak_ptr<Window>& window) {
    redrawPending.push_back(window);
    // Only the first change starts the timer, and later ones join its list without restarting it,
    // so steady changes cannot put off the redraw for ever. A window may be listed twice; the
    // outline comparison drops the repeat.
    if (redrawPending.size() > 1) return;
    redrawTimer.expires_after(redrawDelay);
    redrawTimer.async_wait([weak = weak_from_this()](boost::system::error_code error) {
      const auto self = weak.lock();
      if (!self || error) return;
      const auto windows = std::move(self->redrawPending);
      // A moved-from vector has no promised content, so it is emptied explicitly: the size test
      // above relies on that to start the next timer.
      self->redrawPending.clear();
      for (const auto& each : windows) {
        const auto target = each.lock();
        if (target && target->isVisible()) self->printWindow(*target, true);
      }
    });
  }

  // Prints the window whole, or, when `onlyIfChanged`, only if its outline (buttons, states,
  // messages: everything but live figures) differs from the one last printed, so a window that
  // refreshes its figures every few seconds does not scroll the user's answers away.
  void printWindow(const Window& window, bool onlyIfChanged = false, bool allRows = false) {
    std::string outline;
    for (const std::string& line : renderWindow(window, RenderForm::outline)) outline += line + "\n";
    // A window not printed before gets an empty entry here, so any outline with text counts as
    // changed. Unconditional prints are recorded too, so the next redraw is compared with what the
    // user last saw.
    auto& last = lastPrinted[&window];
    if (onlyIfChanged && last == outline) return;
    last = outline;
    print(allRows ? renderWindow(window) : renderToFit(window));
  }

  // The window with its tables cut so that it fits the terminal, one line left for the input;
  // a line under a cut table says how many rows it leaves out and how to see them.
  static std::vector<std::string> renderToFit(const Window& window) {
    std::vector<std::string> lines = renderWindow(window);
    const std::optional<std::size_t> height = terminalHeight();
    // One line is kept for the input: at a height of 24, 23 lines fit whole and 24 do not.
    if (!height || lines.size() < *height) return lines;
    constexpr std::size_t kFewestRows = 3;
    RenderOptions options;
    options.tableRows = 0;
    options.hiddenRowsHint = "type \"show " + window.title() + " all\" to list them all";
    // Measures what the window needs besides its table rows, with the hint already set as in the
    // final rendering.
    const std::size_t withoutRows = renderWindow(window, options).size();
    // With a height of 24 and 10 lines without rows, 24 > 13 gives 24 - 1 - 10 = 13 rows. With 21
    // such lines the test fails and 3 rows are shown even if the window then overflows. The test
    // also keeps the unsigned subtraction from wrapping.
    options.tableRows = *height > withoutRows + kFewestRows ? *height - 1 - withoutRows : kFewestRows;
    return renderWindow(window, options);
  }

  void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) out << line << '\n';
    // Flushed after each answer, so it appears at once even if the stream is buffered.
    out.flush();
  }

  asio::any_io_executor executor;
  // Open only when the input can be polled; otherwise blockingDescriptor holds the duplicate. At
  // most one of the two is in use.
  asio::posix::stream_descriptor input;
  int blockingDescriptor = -1;
  // -1 when there are no flags to restore.
  int savedFlags = -1;
  std::array<char, 4096> chunk{};
  std::string pending;
  bool discardingLongLine = false;
  bool endOfInput = false;
  std::ostream& out;
  std::size_t observerToken = 0;
  // Stands in for a menu on screen: it decides whether choosing must open the menu first and
  // whether menu keys work.
  bool menuOpen = false;
  asio::steady_timer redrawTimer;
  std::vector<std::weak_ptr<Window>> redrawPending;
  std::map<const Window*, std::string> lastPrinted;  // each window's outline when last printed
  // An entry exists only from a window's showing until its first print or its closing.
  std::map<const Window*, std::unique_ptr<Settling>> settling;
};

ConsoleFrontEnd::ConsoleFrontEnd(asio::any_io_executor mainExecutor, int inputDescriptor, std::ostream& output)
    : state_(std::make_shared<State>(std::move(mainExecutor), inputDescriptor, output)) {
  NORVO_ASSERT_MAIN_THREAD();
  state_->start();
}

ConsoleFrontEnd::~ConsoleFrontEnd() {
  // stop() is called explicitly because a running callback may hold its own reference to the
  // state, which would then outlive this object.
  NORVO_ASSERT_MAIN_THREAD();
  state_->stop();
}

bool ConsoleFrontEnd::isRequested() {
  const char* ui = std::getenv("NORVO_UI");
  return ui && std::string_view(ui) == "console";
}

// Goes past the line buffer, so a half-read line stays intact, and it works after the input has
// ended too.
void ConsoleFrontEnd::execute(std::string_view line) { state_->execute(line); }

bool ConsoleFrontEnd::hasReachedEndOfInput() const { return state_->endOfInput; }

}  // namespace platform::macos
