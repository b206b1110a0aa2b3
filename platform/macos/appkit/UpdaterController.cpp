/*
 * Models an updater as a started flag and a count of requested checks. An action arrives through
 * performAction(), which matches the selector and then takes the same path as a direct
 * checkForUpdates() call: the count goes up and an updateCheck event is recorded.
 */
#include "platform/macos/appkit/UpdaterController.h"

#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {

std::shared_ptr<StandardUpdaterController> StandardUpdaterController::create(bool startingUpdater) {
  NORVO_ASSERT_MAIN_THREAD();
  std::shared_ptr<StandardUpdaterController> controller(new StandardUpdaterController());
  if (startingUpdater) controller->startUpdater();
  return controller;
}

bool StandardUpdaterController::isUpdaterStarted() const {
  NORVO_ASSERT_MAIN_THREAD();
  return started_;
}

void StandardUpdaterController::startUpdater() {
  NORVO_ASSERT_MAIN_THREAD();
  started_ = true;
}

void StandardUpdaterController::checkForUpdates() {
  NORVO_ASSERT_MAIN_THREAD();
  ++checks_;
  EventLog::shared().record({AppKitEventKind::updateCheck, {}, {}});
}

int StandardUpdaterController::checksRequested() const {
  NORVO_ASSERT_MAIN_THREAD();
  return checks_;
}

// The match is exact, colon included. Any other selector returns false with nothing counted or
// recorded.
bool StandardUpdaterController::performAction(std::string_view selector, ActionSender /*sender*/) {
  if (selector != "checkForUpdates:") return false;
  checkForUpdates();
  return true;
}

}  // namespace platform::macos
