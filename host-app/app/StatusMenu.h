#pragma once
// The status menu's items and how they show the application's state: the status line with its
// coloured circle, the error line with the warnings below it, the app links, the "Network"
// submenu with the address line and the interface chooser, the version, the update, About,
// optional debug and Quit commands. Built once; refresh() brings the titles, images, enabling,
// warnings and interface list up to date from a snapshot of the state.
//
// Only on the main loop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host-app/app/ServerState.h"
#include "platform/macos/appkit/Action.h"
#include "platform/macos/appkit/Menu.h"
#include "platform/macos/appkit/MenuItem.h"
#include "platform/macos/foundation/PropertyValue.h"
#include "host-app/vm/NetworkInterface.h"

namespace norvo::app {

// What the menu shows, read from the application state each time the menu opens.
struct StatusMenuInputs {
  ServerState serverState = ServerState::starting();
  std::vector<std::string> warnings;
  std::vector<vm::NetworkInterface> availableNetworkInterfaces;
  std::optional<std::string> selectedNetworkInterfaceId;
};

class StatusMenu {
 public:
  // The selectors of the menu's commands, sent to the targets given at construction.
  struct Selectors {
    static constexpr const char* openWebApp = "openWebApp";
    static constexpr const char* openMobileApp = "openMobileApp";
    static constexpr const char* copyIP = "copyIP";
    static constexpr const char* showAboutPanel = "showAboutPanel";
    static constexpr const char* openDebugWindow = "openDebugWindow";
    static constexpr const char* interfaceSelected = "interfaceSelected:";
    static constexpr const char* checkForUpdates = "checkForUpdates:";
    static constexpr const char* terminate = "terminate:";
  };

  struct Targets {
    std::weak_ptr<platform::macos::ActionTarget> commands;     // the menu object's own commands
    std::weak_ptr<platform::macos::ActionTarget> updater;      // check for updates; may be none
    std::weak_ptr<platform::macos::ActionTarget> application;  // quit
  };

  // The menu in its first state ("Starting...", error line hidden, no warnings, no interface
  // entries yet), with the debug item when `withDebugItem`.
  StatusMenu(Targets targets, std::string versionText, bool withDebugItem);

  const std::shared_ptr<platform::macos::Menu>& menu() const { return menu_; }
  bool hasDebugItem() const { return openDebugWindowItem_ != nullptr; }

  // Shows `inputs`: status line, error line, warnings (rebuilt), address line, and the interface
  // submenu, rebuilt only when the list or the selection differs from the last build.
  void refresh(const StatusMenuInputs& inputs);

 private:
  void rebuildWarnings(const std::vector<std::string>& warnings);
  void rebuildInterfaces(const std::vector<vm::NetworkInterface>& interfaces, const std::optional<std::string>& selected);

  Targets targets_;
  std::shared_ptr<platform::macos::Menu> menu_;
  std::shared_ptr<platform::macos::MenuItem> statusItem_;
  std::shared_ptr<platform::macos::MenuItem> errorDetailsItem_;
  std::shared_ptr<platform::macos::MenuItem> openWebAppItem_;
  std::shared_ptr<platform::macos::MenuItem> openMobileAppItem_;
  std::shared_ptr<platform::macos::MenuItem> networkItem_;
  std::shared_ptr<platform::macos::Menu> networkMenu_;
  std::shared_ptr<platform::macos::MenuItem> ipItem_;
  std::shared_ptr<platform::macos::MenuItem> interfacesItem_;
  std::shared_ptr<platform::macos::Menu> interfacesMenu_;
  std::shared_ptr<platform::macos::MenuItem> versionItem_;
  std::shared_ptr<platform::macos::MenuItem> checkForUpdatesItem_;
  std::shared_ptr<platform::macos::MenuItem> aboutItem_;
  std::shared_ptr<platform::macos::MenuItem> openDebugWindowItem_;  // null without the debug item
  std::vector<std::shared_ptr<platform::macos::MenuItem>> warningItems_;
  std::optional<std::vector<vm::NetworkInterface>> lastKnownInterfaces_;
  std::optional<std::string> lastKnownSelectedId_;
};

// The version line for the bundle's "CFBundleShortVersionString": "Version: " + the trimmed text,
// or "Version: Unknown" when it is missing, not text, or only white space.
std::string versionText(const std::optional<platform::macos::PropertyValue>& shortVersion);

}  // namespace norvo::app
