#pragma once
// The application's delegate: when launching has finished it creates the long-lived objects in
// order (the software-update controller, the application state, the status menu and the status
// bar item that shows it) and, on the first launch, the popover that points at the menu-bar icon.
//
// Only on the main loop. The objects it creates live until the process ends.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host-app/app/AppState.h"
#include "host-app/app/MenuDelegate.h"
#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/Popover.h"
#include "platform/macos/appkit/StatusBar.h"
#include "platform/macos/appkit/UpdaterController.h"
#include "host-app/vm/PreferencesClient.h"

namespace norvo::app {

namespace testing {
struct MenuBarProbe;
}

class AppDelegate final : public platform::macos::ApplicationDelegateProtocol,
                          public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr std::chrono::milliseconds firstLaunchPopoverDelay{1000};
  static constexpr const char* menuBarIconName = "MenuBarIcon";

  struct Environment {
    // Creates the application state (which starts the machine at once).
    std::function<std::shared_ptr<AppState>()> makeAppState;
    MenuDelegate::Environment menu;
  };

  // A delegate with nothing created yet; the preferences come from the dependency container.
  explicit AppDelegate(Environment environment);

  // The launch sequence; runs once.
  void applicationDidFinishLaunching() override;

  const std::shared_ptr<platform::macos::StatusItem>& statusItem() const { return statusItem_; }
  const std::shared_ptr<AppState>& appState() const { return appState_; }
  const std::shared_ptr<platform::macos::StandardUpdaterController>& updaterController() const {
    return updaterController_;
  }

 private:
  friend struct testing::MenuBarProbe;

  // Prepares the popover and schedules it 1.0 s from now below the status item's button.
  void showFirstLaunchPopover();

  const Environment environment_;
  const vm::PreferencesClient preferences_;
  std::shared_ptr<platform::macos::StatusItem> statusItem_;
  std::shared_ptr<MenuDelegate> menuDelegate_;
  std::shared_ptr<AppState> appState_;
  std::shared_ptr<platform::macos::StandardUpdaterController> updaterController_;
  bool launched_ = false;
};

// The program's entry for `arguments` (argv without the program name): makes `delegate` the
// shared application's delegate, resets the first-launch flag when "--first-launch" is among the
// arguments, and runs the application until it quits. Returns the exit status.
int runApplication(const std::vector<std::string>& arguments, std::shared_ptr<AppDelegate> delegate);

}  // namespace norvo::app
