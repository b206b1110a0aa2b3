#pragma once
// Test access to what the menu-bar objects keep to themselves: the menu delegate an application
// delegate made, the open debug window's controller and whether the status button pulses.

#include <memory>

#include "host-app/app/AppDelegate.h"
#include "host-app/app/MenuDelegate.h"

namespace norvo::app::testing {

struct MenuBarProbe {
  static const std::shared_ptr<MenuDelegate>& menuDelegate(const AppDelegate& delegate) {
    return delegate.menuDelegate_;
  }
  // The open debug window's controller, or null.
  static const std::shared_ptr<DebugWindowController>& debugWindowController(const MenuDelegate& menu) {
    return menu.debugWindowController_;
  }
  static bool isPulsing(const MenuDelegate& menu) { return menu.statusItemPulsingTask_ != nullptr; }
};

}  // namespace norvo::app::testing
