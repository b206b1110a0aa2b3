#pragma once
// The software-update framework's standard updater controller, as far as the application uses
// it: created started, and its check-for-updates command. This build has no update feed:
// a check is recorded and told to the front end; nothing is downloaded or run.
//
// Thread safety: main thread only.

#include <memory>
#include <string_view>

#include "platform/macos/appkit/Action.h"

namespace platform::macos {

class StandardUpdaterController final : public ActionTarget {
 public:
  // A controller, started at once when `startingUpdater` (the framework's delegates are none).
  static std::shared_ptr<StandardUpdaterController> create(bool startingUpdater);

  bool isUpdaterStarted() const;
  void startUpdater();
  // The user's check for updates.
  void checkForUpdates();
  int checksRequested() const;

  // "checkForUpdates:".
  bool performAction(std::string_view selector, ActionSender sender) override;

 private:
  StandardUpdaterController() = default;
  bool started_ = false;
  int checks_ = 0;
};

}  // namespace platform::macos
