#pragma once
// What the application showed or did outside its own objects (an opened URL, the About panel,
// an update check, popovers and windows coming and going), kept for tests and told to observers
// such as the console front end. The log keeps the most recent 1000 events.
//
// Thread safety: main thread only.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::macos {

class Window;

enum class AppKitEventKind {
  urlOpened,             // detail: the URL
  urlNotOpened,          // detail: the URL no application is registered for
  aboutPanelShown,       // detail: the application's name
  updateCheck,           // the user asked for an update check
  popoverShown,          // window: the popover's window
  popoverClosed,         // window: the popover's window
  windowShown,           // window: the window; detail: its title
  windowClosed,          // window: the window; detail: its title
  windowContentChanged,  // window: the window whose declarative content changed
  applicationActivated,
  applicationTerminated,
  pasteboardChanged,
};

struct AppKitEvent {
  AppKitEventKind kind;
  std::string detail;
  std::weak_ptr<Window> window;
};

class EventLog {
 public:
  using Observer = std::function<void(const AppKitEvent&)>;

  static EventLog& shared();

  // Keeps `event` and tells every observer, in the order they were added.
  void record(AppKitEvent event);
  std::vector<AppKitEvent> events() const;
  std::vector<AppKitEvent> events(AppKitEventKind kind) const;
  void clear();

  // Adds an observer; returns the token that removes it.
  std::size_t addObserver(Observer observer);
  void removeObserver(std::size_t token);

 private:
  std::deque<AppKitEvent> events_;
  std::map<std::size_t, Observer> observers_;
  std::size_t nextToken_ = 1;
};

}  // namespace platform::macos
