/*
 * Stores text by type for the process-wide pasteboard, raising a change count and logging an event
 * on each clear or write. Callers can compare counts to notice a change without reading the
 * contents.
 */
#include "platform/macos/appkit/Pasteboard.h"

#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/ProcessObjects.h"

namespace platform::macos {

Pasteboard& Pasteboard::general() { return processObjects().pasteboard; }

long Pasteboard::clearContents() {
  NORVO_ASSERT_MAIN_THREAD();
  contents_.clear();
  EventLog::shared().record({AppKitEventKind::pasteboardChanged, {}, {}});
  // Clearing an already empty pasteboard counts too. From a count of 4, a clear returns 5 and a
  // following setString() makes it 6.
  return ++changeCount_;
}

bool Pasteboard::setString(std::string text, std::string_view type) {
  NORVO_ASSERT_MAIN_THREAD();
  // Text held under other types stays.
  contents_.insert_or_assign(std::string(type), std::move(text));
  ++changeCount_;
  EventLog::shared().record({AppKitEventKind::pasteboardChanged, {}, {}});
  return true;
}

std::optional<std::string> Pasteboard::string(std::string_view type) const {
  NORVO_ASSERT_MAIN_THREAD();
  const auto found = contents_.find(type);
  if (found == contents_.end()) return std::nullopt;
  return found->second;
}

long Pasteboard::changeCount() const {
  NORVO_ASSERT_MAIN_THREAD();
  return changeCount_;
}

}  // namespace platform::macos
