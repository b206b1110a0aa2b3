/*
 * Holds what a menu item or button needs to send an action, and delivers that action to a weakly
 * held target. A send starts in sendActionIfEnabled, passes to Action::send, and ends in the
 * target's performAction, which receives the selector text and the sender. The boolean result
 * travels back the same way and is false when nothing handled the action.
 */
#include "platform/macos/appkit/Action.h"

#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {

bool Action::send(ActionSender sender) const {
  NORVO_ASSERT_MAIN_THREAD();
  if (selector.empty()) return false;
  // The locked pointer keeps the target alive for the whole call, even if handling the action
  // drops its last other owner.
  const std::shared_ptr<ActionTarget> receiver = target.lock();
  return receiver && receiver->performAction(selector, sender);
}

const std::string& ActionControl::title() const {
  NORVO_ASSERT_MAIN_THREAD();
  return title_;
}
void ActionControl::setTitle(std::string title) {
  NORVO_ASSERT_MAIN_THREAD();
  title_ = std::move(title);
}
const std::string& ActionControl::selector() const {
  NORVO_ASSERT_MAIN_THREAD();
  return action_.selector;
}
void ActionControl::setSelector(std::string selector) {
  NORVO_ASSERT_MAIN_THREAD();
  action_.selector = std::move(selector);
}
std::shared_ptr<ActionTarget> ActionControl::target() const {
  NORVO_ASSERT_MAIN_THREAD();
  return action_.target.lock();
}
void ActionControl::setTarget(std::weak_ptr<ActionTarget> target) {
  NORVO_ASSERT_MAIN_THREAD();
  action_.target = std::move(target);
}
const std::string& ActionControl::keyEquivalent() const {
  NORVO_ASSERT_MAIN_THREAD();
  return keyEquivalent_;
}
void ActionControl::setKeyEquivalent(std::string key) {
  NORVO_ASSERT_MAIN_THREAD();
  keyEquivalent_ = std::move(key);
}
bool ActionControl::isEnabled() const {
  NORVO_ASSERT_MAIN_THREAD();
  return enabled_;
}
void ActionControl::setEnabled(bool enabled) {
  NORVO_ASSERT_MAIN_THREAD();
  enabled_ = enabled;
}

// A disabled control stops here and its target is never asked.
bool ActionControl::sendActionIfEnabled(ActionSender sender) const { return enabled_ && action_.send(sender); }

}  // namespace platform::macos
