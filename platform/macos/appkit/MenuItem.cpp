/*
 * Implements the item side of a menu: its own state, its ownership of a submenu and the sending of
 * its action. Title, selector, key equivalent and enabling come from the ActionControl base, which
 * also does the sending. The Menu that holds the item writes its `menu_` link, and the item in
 * turn writes the `parentItem_` link of its submenu.
 */
#include "platform/macos/appkit/MenuItem.h"

#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/Menu.h"

namespace platform::macos {

std::shared_ptr<MenuItem> MenuItem::create(std::string title, std::string selector, std::string keyEquivalent) {
  NORVO_ASSERT_MAIN_THREAD();
  std::shared_ptr<MenuItem> item(new MenuItem());
  item->setTitle(std::move(title));
  item->setSelector(std::move(selector));
  item->setKeyEquivalent(std::move(keyEquivalent));
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  std::shared_ptr<MenuItem> item = create({});
  item->separator_ = true;
  // Being disabled as well as marked, a separator is refused by code that checks nothing but
  // isEnabled().
  item->setEnabled(false);
  return item;
}

bool MenuItem::isHidden() const {
  NORVO_ASSERT_MAIN_THREAD();
  return hidden_;
}
void MenuItem::setHidden(bool hidden) {
  NORVO_ASSERT_MAIN_THREAD();
  hidden_ = hidden;
}
ControlState MenuItem::state() const {
  NORVO_ASSERT_MAIN_THREAD();
  return state_;
}
void MenuItem::setState(ControlState state) {
  NORVO_ASSERT_MAIN_THREAD();
  state_ = state;
}
const std::any& MenuItem::representedObject() const {
  NORVO_ASSERT_MAIN_THREAD();
  return representedObject_;
}
void MenuItem::setRepresentedObject(std::any value) {
  NORVO_ASSERT_MAIN_THREAD();
  representedObject_ = std::move(value);
}
const std::shared_ptr<Menu>& MenuItem::submenu() const {
  NORVO_ASSERT_MAIN_THREAD();
  return submenu_;
}
void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
  NORVO_ASSERT_MAIN_THREAD();
  // The old submenu is released from this item before the new one is linked. Setting the same
  // submenu again also works: its link is cleared here and restored two lines below.
  if (submenu_) submenu_->parentItem_.reset();
  submenu_ = std::move(submenu);
  if (submenu_) submenu_->parentItem_ = weak_from_this();
}
const std::optional<Image>& MenuItem::image() const {
  NORVO_ASSERT_MAIN_THREAD();
  return image_;
}
void MenuItem::setImage(std::optional<Image> image) {
  NORVO_ASSERT_MAIN_THREAD();
  image_ = std::move(image);
}
bool MenuItem::isSeparatorItem() const {
  NORVO_ASSERT_MAIN_THREAD();
  return separator_;
}
std::shared_ptr<Menu> MenuItem::menu() const {
  NORVO_ASSERT_MAIN_THREAD();
  return menu_.lock();
}

bool MenuItem::performAction() {
  NORVO_ASSERT_MAIN_THREAD();
  // These two conditions belong to MenuItem, so they are tested here; the enabled state and the
  // target are left to sendActionIfEnabled().
  if (separator_ || hidden_) return false;
  // The sender stays alive while its action runs, even if the action removes it from its menu.
  const std::shared_ptr<MenuItem> self = shared_from_this();
  return sendActionIfEnabled(*self);
}

}  // namespace platform::macos
