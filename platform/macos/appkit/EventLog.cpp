/*
 * Keeps recent application events and passes each new one to the registered observers. Observers
 * are called in token order, which is the order of adding because tokens only grow. An event is
 * stored before it is passed on, so an observer that reads the log finds it there.
 */
#include "platform/macos/appkit/EventLog.h"

#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/ProcessObjects.h"

namespace platform::macos {
namespace {
constexpr std::size_t maximumKeptEvents = 1000;
}

EventLog& EventLog::shared() { return processObjects().eventLog; }

void EventLog::record(AppKitEvent event) {
  NORVO_ASSERT_MAIN_THREAD();
  events_.push_back(event);
  if (events_.size() > maximumKeptEvents) events_.pop_front();
  const auto snapshot = observers_;  // an observer may remove itself
  for (const auto& [token, observer] : snapshot) {
    // The live map is checked again so that an observer removed by an earlier one during this
    // event is not called. One added during the event is absent from the snapshot and first hears
    // the next event.
    if (observers_.contains(token)) observer(event);
  }
}

std::vector<AppKitEvent> EventLog::events() const {
  NORVO_ASSERT_MAIN_THREAD();
  return {events_.begin(), events_.end()};
}

std::vector<AppKitEvent> EventLog::events(AppKitEventKind kind) const {
  NORVO_ASSERT_MAIN_THREAD();
  std::vector<AppKitEvent> matching;
  for (const AppKitEvent& event : events_) {
    if (event.kind == kind) matching.push_back(event);
  }
  return matching;
}

void EventLog::clear() {
  NORVO_ASSERT_MAIN_THREAD();
  events_.clear();
}

std::size_t EventLog::addObserver(Observer observer) {
  NORVO_ASSERT_MAIN_THREAD();
  observers_.emplace(nextToken_, std::move(observer));
  // Returns the token just stored and moves on: 1, then 2, then 3. Removal does not free a number
  // for reuse.
  return nextToken_++;
}

void EventLog::removeObserver(std::size_t token) {
  NORVO_ASSERT_MAIN_THREAD();
  observers_.erase(token);
}

}  // namespace platform::macos
