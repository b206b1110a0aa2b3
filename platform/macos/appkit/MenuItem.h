#pragma once
// A menu item: title, action sent to a target, key equivalent, enabling, visibility, check state,
// represented object, optional submenu and image; or a separator.
//
// Thread safety: main thread only.

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "platform/macos/appkit/Action.h"
#include "platform/macos/appkit/Image.h"

namespace platform::macos {

class Menu;

enum class ControlState { off, on, mixed };

class MenuItem : public ActionControl, public std::enable_shared_from_this<MenuItem> {
 public:
  // A new item, enabled, visible and off, with no target, image or submenu.
  static std::shared_ptr<MenuItem> create(std::string title, std::string selector = {},
                                          std::string keyEquivalent = {});
  // A separator line: it has no title and sends nothing.
  static std::shared_ptr<MenuItem> separator();

  bool isHidden() const;
  void setHidden(bool hidden);
  ControlState state() const;
  void setState(ControlState state);
  // Any value the owner attaches, e.g. an interface id as std::string.
  const std::any& representedObject() const;
  void setRepresentedObject(std::any value);
  const std::shared_ptr<Menu>& submenu() const;
  // Attaches `submenu` (which then reports this item as its parent item); null detaches.
  void setSubmenu(std::shared_ptr<Menu> submenu);
  const std::optional<Image>& image() const;
  void setImage(std::optional<Image> image);
  bool isSeparatorItem() const;
  // The menu that holds this item, or null.
  std::shared_ptr<Menu> menu() const;

  // Sends the item's action to its target, as a click does. Returns false, doing nothing, when
  // the item is a separator, disabled, hidden, or its action reaches no target that has it.
  bool performAction();

 private:
  friend class Menu;
  MenuItem() = default;

  bool hidden_ = false;
  bool separator_ = false;
  ControlState state_ = ControlState::off;
  std::any representedObject_;
  std::shared_ptr<Menu> submenu_;
  std::optional<Image> image_;
  std::weak_ptr<Menu> menu_;
};

}  // namespace platform::macos
