/*
 * Makes status items and tracks them without owning them. statusItem() gives the strong reference
 * to the caller and stores a weak one in items_, so an item drops out of items() once its owners
 * let go. The buttons are subviews of a single window's content view, which the constructor builds
 * before an item can be requested.
 */
#include "platform/macos/appkit/StatusBar.h"

#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/ProcessObjects.h"

namespace platform::macos {
double StatusItem::length() const {
  NORVO_ASSERT_MAIN_THREAD();
  return length_;
}
const std::shared_ptr<Button>& StatusItem::button() const {
  NORVO_ASSERT_MAIN_THREAD();
  return button_;
}
const std::shared_ptr<Menu>& StatusItem::menu() const {
  NORVO_ASSERT_MAIN_THREAD();
  return menu_;
}
void StatusItem::setMenu(std::shared_ptr<Menu> menu) {
  NORVO_ASSERT_MAIN_THREAD();
  menu_ = std::move(menu);
}

StatusBar::StatusBar() : menuBarWindow_(Window::create(std::make_shared<ViewController>(), Window::Role::menuBar)) {
  menuBarWindow_->setTitle("Menu Bar");
}

StatusBar& StatusBar::system() { return *processObjects().statusBar; }

// Keeps `length` as given, so the special values -1 and -2 come back unchanged from length(). A
// caller that discards the result loses the item at once.
std::shared_ptr<StatusItem> StatusBar::statusItem(double length) {
  NORVO_ASSERT_MAIN_THREAD();
  std::shared_ptr<StatusItem> item(new StatusItem());
  item->length_ = length;
  if (givesButtons_) {
    item->button_ = Button::create({});
    item->button_->setBezelStyle(BezelStyle::regularSquare);
    item->button_->setBounds(Rect{0, 0, Size{24, 22}});
    menuBarWindow_->contentView()->addSubview(item->button_);
  }
  // Expired entries are erased only here; items() is const and just skips them.
  std::erase_if(items_, [](const auto& weak) { return weak.expired(); });
  items_.push_back(item);
  return item;
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::items() const {
  NORVO_ASSERT_MAIN_THREAD();
  std::vector<std::shared_ptr<StatusItem>> live;
  for (const auto& weak : items_) {
    if (auto item = weak.lock()) live.push_back(std::move(item));
  }
  return live;
}

void StatusBar::setGivesItemsButtons(bool gives) {
  NORVO_ASSERT_MAIN_THREAD();
  givesButtons_ = gives;
}

const std::shared_ptr<Window>& StatusBar::menuBarWindow() const {
  NORVO_ASSERT_MAIN_THREAD();
  return menuBarWindow_;
}

}  // namespace platform::macos
