#pragma once
// The workspace: opening URLs with the application registered for their scheme. Nothing is
// launched here: an open is recorded and told to the front end. By default only "http" and
// "https" have an application (the web browser); tests register others.
//
// Thread safety: main thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/network/URL.h"

namespace platform::macos {

class Workspace {
 public:
  static Workspace& shared();

  // Hands `url` to the application for its scheme. Returns false, recording it as not opened,
  // when there is none.
  bool open(const URL& url);
  // The application that would open `url`, or nothing when no application is registered for its
  // scheme.
  std::optional<std::string> urlForApplicationToOpen(const URL& url) const;
  // Registers `application` for `scheme` (lowercase); no application unregisters the scheme.
  void setApplicationForScheme(const std::string& scheme, std::optional<std::string> application);
  // Every URL opened so far, oldest first.
  const std::vector<URL>& openedURLs() const;

 private:
  friend struct ProcessObjects;
  Workspace();

  std::map<std::string, std::string> applications_;
  std::vector<URL> opened_;
};

}  // namespace platform::macos
