#pragma once
// Internal: the process-wide objects behind the stand-in's shared accessors (the application,
// the status bar, the pasteboard, ...), made on first use on the main thread.

#include <memory>
#include <set>
#include <string>

#include "platform/macos/appkit/AnimationContext.h"
#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/Pasteboard.h"
#include "platform/macos/appkit/StatusBar.h"
#include "platform/macos/appkit/Workspace.h"

namespace platform::macos {

struct ProcessObjects {
  ProcessObjects();

  EventLog eventLog;
  std::shared_ptr<Application> application;
  std::unique_ptr<StatusBar> statusBar;
  Pasteboard pasteboard;
  Workspace workspace;
  AnimationContext animationContext;
  std::set<std::string> systemSymbols;
};

ProcessObjects& processObjects();

}  // namespace platform::macos
