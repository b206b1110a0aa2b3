#pragma once
// Target-action: a control (menu item or button) names an action by its selector text
// ("terminate:", "openWebApp") and sends it to a target it does not own.
//
// Thread safety: main thread only, like the controls that send actions.

#include <memory>
#include <string>
#include <string_view>

namespace platform::macos {

class MenuItem;
class Button;

// The control that sent an action.
class ActionSender {
 public:
  ActionSender(MenuItem& item) : menuItem_(&item) {}  // NOLINT: implicit on purpose
  ActionSender(Button& button) : button_(&button) {}  // NOLINT: implicit on purpose

  // The sending menu item, or null when a button sent the action.
  MenuItem* menuItem() const { return menuItem_; }
  // The sending button, or null when a menu item sent the action.
  Button* button() const { return button_; }

 private:
  MenuItem* menuItem_ = nullptr;
  Button* button_ = nullptr;
};

// An object that answers actions.
class ActionTarget {
 public:
  virtual ~ActionTarget() = default;
  // Carries out the action named `selector`, sent by `sender`. Returns false when this object
  // has no action of that name (nothing is done then).
  virtual bool performAction(std::string_view selector, ActionSender sender) = 0;
};

// A control's action: the selector and a weak reference to its target.
struct Action {
  std::string selector;
  std::weak_ptr<ActionTarget> target;

  // Sends the action from `sender`. Returns false, doing nothing, when there is no selector, the
  // target is gone, or the target has no such action.
  bool send(ActionSender sender) const;
};

// What menu items and buttons share: a title, an action sent to a target, a key equivalent and
// enabling.
class ActionControl {
 public:
  const std::string& title() const;
  void setTitle(std::string title);
  const std::string& selector() const;
  void setSelector(std::string selector);
  // The target is not owned; once it is gone the control sends nothing.
  std::shared_ptr<ActionTarget> target() const;
  void setTarget(std::weak_ptr<ActionTarget> target);
  // The key equivalent, e.g. "c" (with the command key) or "\r" (Return); empty for none.
  const std::string& keyEquivalent() const;
  void setKeyEquivalent(std::string key);
  bool isEnabled() const;
  void setEnabled(bool enabled);

 protected:
  ActionControl() = default;
  ~ActionControl() = default;
  ActionControl(const ActionControl&) = default;
  ActionControl& operator=(const ActionControl&) = default;

  // Sends the action from `sender` when the control is enabled; see Action::send.
  bool sendActionIfEnabled(ActionSender sender) const;

 private:
  std::string title_;
  Action action_;
  std::string keyEquivalent_;
  bool enabled_ = true;
};

}  // namespace platform::macos
