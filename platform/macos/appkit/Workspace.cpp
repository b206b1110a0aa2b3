/*
 * Decides whether a URL can be opened by looking up its scheme in a map of registered
 * applications. open() relies on urlForApplicationToOpen() for that answer, then records either
 * outcome as an event but adds only successful opens to the list of opened URLs.
 */
#include "platform/macos/appkit/Workspace.h"

#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/ProcessObjects.h"

namespace platform::macos {

Workspace& Workspace::shared() { return processObjects().workspace; }

Workspace::Workspace() : applications_{{"http", "Web Browser"}, {"https", "Web Browser"}} {}

bool Workspace::open(const URL& url) {
  NORVO_ASSERT_MAIN_THREAD();
  if (!urlForApplicationToOpen(url)) {
    EventLog::shared().record({AppKitEventKind::urlNotOpened, url.absoluteString(), {}});
    return false;
  }
  opened_.push_back(url);
  EventLog::shared().record({AppKitEventKind::urlOpened, url.absoluteString(), {}});
  return true;
}

std::optional<std::string> Workspace::urlForApplicationToOpen(const URL& url) const {
  NORVO_ASSERT_MAIN_THREAD();
  const auto found = applications_.find(url.scheme());
  // The key comparison is case-sensitive, hence the lowercase schemes.
  if (found == applications_.end()) return std::nullopt;
  return found->second;
}

// Replaces an earlier registration of the same scheme; erasing an unknown scheme does nothing.
void Workspace::setApplicationForScheme(const std::string& scheme, std::optional<std::string> application) {
  NORVO_ASSERT_MAIN_THREAD();
  if (application) {
    applications_.insert_or_assign(scheme, std::move(*application));
  } else {
    applications_.erase(scheme);
  }
}

// Refers to the live list, so a later open() can invalidate iterators and element references taken
// from it.
const std::vector<URL>& Workspace::openedURLs() const {
  NORVO_ASSERT_MAIN_THREAD();
  return opened_;
}

}  // namespace platform::macos
