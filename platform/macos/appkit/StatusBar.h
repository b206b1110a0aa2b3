#pragma once
// The system status bar and its items. An item shows its button (image, opacity) in the menu
// bar's window and opens its menu when clicked; it stays in the bar while its owner keeps it.
//
// Thread safety: main thread only.

#include <memory>
#include <vector>

#include "platform/macos/appkit/Menu.h"
#include "platform/macos/appkit/View.h"
#include "platform/macos/appkit/Window.h"

namespace platform::macos {

class StatusItem {
 public:
  double length() const;
  // The item's button, in the menu bar's window; null when the bar gave the item none.
  const std::shared_ptr<Button>& button() const;
  const std::shared_ptr<Menu>& menu() const;
  void setMenu(std::shared_ptr<Menu> menu);

 private:
  friend class StatusBar;
  StatusItem() = default;

  double length_ = 0;
  std::shared_ptr<Button> button_;
  std::shared_ptr<Menu> menu_;
};

class StatusBar {
 public:
  static constexpr double variableLength = -1;
  static constexpr double squareLength = -2;

  static StatusBar& system();

  // A new item of `length` (variableLength: as wide as its content), with a button.
  std::shared_ptr<StatusItem> statusItem(double length);
  // The items still kept by their owners, oldest first.
  std::vector<std::shared_ptr<StatusItem>> items() const;
  // Tests: when false, the items made from now on have no button.
  void setGivesItemsButtons(bool gives);
  // The menu bar's window, where the items' buttons are.
  const std::shared_ptr<Window>& menuBarWindow() const;

 private:
  friend struct ProcessObjects;
  StatusBar();

  std::shared_ptr<Window> menuBarWindow_;
  std::vector<std::weak_ptr<StatusItem>> items_;
  bool givesButtons_ = true;
};

}  // namespace platform::macos
