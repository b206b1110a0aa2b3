#pragma once
// The status menu's object: it builds the menu once, brings it up to date from the application
// state each time it opens, makes the status bar button pulse while the server is starting, and
// carries out the menu's commands (open the web or mobile app, copy the address, choose an
// interface, About, the debug window). It owns the debug window's controller while that window
// is open.
//
// Only on the main loop. Its pulse task holds only the button and its own cancellation flag; its
// observation of the server state ends when it is destroyed.

#include <functional>
#include <memory>
#include <string_view>

#include "host-app/app/AppState.h"
#include "host-app/app/DebugWindowController.h"
#include "host-app/app/DebugWindowGuest.h"
#include "host-app/app/Observable.h"
#include "host-app/app/StatusMenu.h"
#include "platform/macos/appkit/Action.h"
#include "platform/macos/appkit/Menu.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/vm/PreferencesClient.h"

namespace norvo::app {

namespace testing {
struct MenuBarProbe;
}

class MenuDelegate final : public platform::macos::MenuDelegateProtocol,
                           public platform::macos::ActionTarget,
                           public std::enable_shared_from_this<MenuDelegate> {
 public:
  static constexpr const char* webAppURL = "https://app.norvovesk.com";
  static constexpr const char* mobileAppURL = "norvo://";
  static constexpr const char* mobileAppStoreURL = "https://apps.norvovesk.com/store/norvo-mobile";

  struct Environment {
    // Where the debug window runs and what it asks; its currentMachine is filled in from the
    // application state.
    DebugWindowModel::Environment debugWindow;
    // The debug window's view of the application state's machine; null for none.
    std::function<std::shared_ptr<DebugWindowGuest>(const std::shared_ptr<AppVirtualMachine>&)> debugGuestOf;
  };

  // Builds the menu for `appState` (with the debug item when the stored preference says so, read
  // now and never again), makes itself the menu's delegate and starts observing the server state.
  static std::shared_ptr<MenuDelegate> create(std::shared_ptr<AppState> appState, Environment environment);

  // Stops the pulse and the observation.
  ~MenuDelegate() override;
  MenuDelegate(const MenuDelegate&) = delete;
  MenuDelegate& operator=(const MenuDelegate&) = delete;

  const std::shared_ptr<platform::macos::Menu>& menu() const { return statusMenu_->menu(); }

  // Shows the current state of the application state in the menu.
  void menuNeedsUpdate(platform::macos::Menu& menu) override;

  // The commands. openWebApp, openMobileApp, copyIP, showAboutPanel, openDebugWindow and
  // interfaceSelected: (whose sender's represented object is the interface id).
  bool performAction(std::string_view selector, platform::macos::ActionSender sender) override;

  void openWebApp();
  // Opens "norvo://" when an application is registered for it, else the store page.
  void openMobileApp();
  void copyIP();
  void showAboutPanel();
  // Shows the one debug window, building it first when none is open; nothing without the item.
  void openDebugWindow();

 private:
  friend struct testing::MenuBarProbe;

  struct PulseTask;

  MenuDelegate(std::shared_ptr<AppState> appState, Environment environment);

  // Pulses the button while the state is starting; stops the pulse otherwise.
  void applyPulseRule();
  static boost::asio::awaitable<void> pulse(std::shared_ptr<PulseTask> task);

  const std::shared_ptr<AppState> appState_;
  const Environment environment_;
  const vm::PreferencesClient preferences_;
  const platform::macos::Logger logger_;
  std::unique_ptr<StatusMenu> statusMenu_;
  std::shared_ptr<DebugWindowController> debugWindowController_;
  std::shared_ptr<PulseTask> statusItemPulsingTask_;
  Observation observationTask_;
};

}  // namespace norvo::app
