/*
 * Keeps a menu's ordered items together with their links back to the menu, refreshes a menu tree
 * before it opens and finds items by key equivalent. The menu owns its items, while the links to
 * its delegate, its parent item and from item to menu are weak, so they form no ownership cycles.
 * Changes to the list have to set or clear the item's back link in the same step, because
 * insertion relies on that link to tell whether an item is free.
 */
#include "platform/macos/appkit/Menu.h"

#include <algorithm>

#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {

std::shared_ptr<Menu> Menu::create(std::string title) {
  NORVO_ASSERT_MAIN_THREAD();
  std::shared_ptr<Menu> menu(new Menu());
  menu->title_ = std::move(title);
  return menu;
}

const std::string& Menu::title() const {
  NORVO_ASSERT_MAIN_THREAD();
  return title_;
}
void Menu::setTitle(std::string title) {
  NORVO_ASSERT_MAIN_THREAD();
  title_ = std::move(title);
}
const std::vector<std::shared_ptr<MenuItem>>& Menu::items() const {
  NORVO_ASSERT_MAIN_THREAD();
  return items_;
}
std::size_t Menu::numberOfItems() const {
  NORVO_ASSERT_MAIN_THREAD();
  return items_.size();
}
std::shared_ptr<MenuItem> Menu::itemAt(std::size_t index) const {
  NORVO_ASSERT_MAIN_THREAD();
  return index < items_.size() ? items_[index] : nullptr;
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
  insertItem(std::move(item), items_.size());
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
  NORVO_ASSERT_MAIN_THREAD();
  // The link is weak, so an item whose former menu has been destroyed counts as free and may be
  // inserted.
  assert(item && !item->menu_.lock() && "an item belongs to one menu at a time");
  assert(index <= items_.size());
  item->menu_ = weak_from_this();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

// Items are matched by address, so another item with the same title is left alone.
void Menu::removeItem(const MenuItem& item) {
  NORVO_ASSERT_MAIN_THREAD();
  const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& each) { return each.get() == &item; });
  if (found == items_.end()) return;
  (*found)->menu_.reset();
  // The menu may have held the last reference, in which case `item` dangles from here on; the back
  // link is cleared before that.
  items_.erase(found);
}

void Menu::removeAllItems() {
  NORVO_ASSERT_MAIN_THREAD();
  // Items held elsewhere outlive the list; without this reset they could not be added to another
  // menu while this one lives.
  for (const auto& item : items_) item->menu_.reset();
  items_.clear();
}

std::optional<std::size_t> Menu::indexOfItem(const MenuItem& item) const {
  NORVO_ASSERT_MAIN_THREAD();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == &item) return i;
  }
  return std::nullopt;
}

std::shared_ptr<MenuDelegateProtocol> Menu::delegate() const {
  NORVO_ASSERT_MAIN_THREAD();
  return delegate_.lock();
}
void Menu::setDelegate(std::weak_ptr<MenuDelegateProtocol> delegate) {
  NORVO_ASSERT_MAIN_THREAD();
  delegate_ = std::move(delegate);
}
std::shared_ptr<MenuItem> Menu::parentItem() const {
  NORVO_ASSERT_MAIN_THREAD();
  return parentItem_.lock();
}

void Menu::prepareToOpen() {
  NORVO_ASSERT_MAIN_THREAD();
  const std::shared_ptr<Menu> self = shared_from_this();  // the delegate may drop its references
  if (const auto updater = delegate_.lock()) updater->menuNeedsUpdate(*this);
  const auto snapshot = items_;  // the update may have rebuilt the list
  // Iterating over the copy keeps the loop valid, and its items alive, even if a submenu's
  // delegate changes this menu. Submenus of hidden items are skipped, those of disabled items are
  // not.
  for (const auto& item : snapshot) {
    if (item->submenu_ && !item->hidden_) item->submenu_->prepareToOpen();
  }
}

std::shared_ptr<MenuItem> Menu::itemWithKeyEquivalent(std::string_view key) const {
  NORVO_ASSERT_MAIN_THREAD();
  // Items without a key equivalent hold an empty string, which an empty key would match.
  if (key.empty()) return nullptr;
  for (const auto& item : items_) {
    // Skipping an item skips its submenu too, so an enabled item below a disabled parent is not
    // found.
    if (item->hidden_ || !item->isEnabled() || item->separator_) continue;
    if (item->keyEquivalent() == key) return item;
    if (item->submenu_) {
      if (auto found = item->submenu_->itemWithKeyEquivalent(key)) return found;
    }
  }
  return nullptr;
}

}  // namespace platform::macos

