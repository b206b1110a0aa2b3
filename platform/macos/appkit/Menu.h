#pragma once
// A menu: an ordered list of items, a title, and a delegate that brings it up to date each time it
// is about to open.
//
// Thread safety: main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/macos/appkit/MenuItem.h"

namespace platform::macos {

class MenuDelegateProtocol {
 public:
  virtual ~MenuDelegateProtocol() = default;
  // Called each time `menu` is about to open, before it is shown.
  virtual void menuNeedsUpdate(Menu& menu) = 0;
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  static std::shared_ptr<Menu> create(std::string title = {});

  const std::string& title() const;
  void setTitle(std::string title);
  const std::vector<std::shared_ptr<MenuItem>>& items() const;
  std::size_t numberOfItems() const;
  // The item at `index`; null past the end.
  std::shared_ptr<MenuItem> itemAt(std::size_t index) const;

  // Appends `item`. An item belongs to one menu at a time: it must not be in a menu already.
  void addItem(std::shared_ptr<MenuItem> item);
  // Inserts `item` before position `index` (0 <= index <= numberOfItems()).
  void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
  // Removes `item`; nothing happens when it is not in this menu.
  void removeItem(const MenuItem& item);
  void removeAllItems();
  // The position of `item`, or nothing when it is not in this menu.
  std::optional<std::size_t> indexOfItem(const MenuItem& item) const;

  // The delegate is not owned.
  std::shared_ptr<MenuDelegateProtocol> delegate() const;
  void setDelegate(std::weak_ptr<MenuDelegateProtocol> delegate);
  // The item whose submenu this is, or null.
  std::shared_ptr<MenuItem> parentItem() const;

  // Called by whoever opens the menu (the status item's front end), each time it is about to
  // open: asks the delegate to bring the menu up to date, then does the same for the submenus
  // that open with it. A menu that stays open is not updated again.
  void prepareToOpen();

  // The first visible, enabled item of this menu or its submenus (depth first) whose key
  // equivalent is `key`; null when there is none.
  std::shared_ptr<MenuItem> itemWithKeyEquivalent(std::string_view key) const;

 private:
  friend class MenuItem;
  Menu() = default;

  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::weak_ptr<MenuDelegateProtocol> delegate_;
  std::weak_ptr<MenuItem> parentItem_;
};

}  // namespace platform::macos
