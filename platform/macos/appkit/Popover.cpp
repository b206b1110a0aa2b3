/*
 * Shows a view controller's content in a separate window tied to a view, and takes it down again.
 * `window_` doubles as the shown flag: show() creates it and close() resets it. The application is
 * told of both changes, and holds a reference to the popover in between.
 */
#include "platform/macos/appkit/Popover.h"

#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {

std::shared_ptr<Popover> Popover::create() {
  NORVO_ASSERT_MAIN_THREAD();
  return std::shared_ptr<Popover>(new Popover());
}

Popover::Behavior Popover::behavior() const {
  NORVO_ASSERT_MAIN_THREAD();
  return behavior_;
}
void Popover::setBehavior(Behavior behavior) {
  NORVO_ASSERT_MAIN_THREAD();
  behavior_ = behavior;
}
const std::shared_ptr<ViewController>& Popover::contentViewController() const {
  NORVO_ASSERT_MAIN_THREAD();
  return contentViewController_;
}
void Popover::setContentViewController(std::shared_ptr<ViewController> controller) {
  NORVO_ASSERT_MAIN_THREAD();
  contentViewController_ = std::move(controller);
}

void Popover::show(Rect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge) {
  NORVO_ASSERT_MAIN_THREAD();
  // A second show() leaves the position values as they were, since it returns before they are
  // written.
  if (window_ || !contentViewController_ || !view || !view->window()) return;
  positioningView_ = view;
  positioningRect_ = rect;
  preferredEdge_ = preferredEdge;
  // A new window is made for each showing, so changes to the content controller while shown take
  // effect at the next show().
  window_ = Window::create(contentViewController_, Window::Role::popover);
  window_->setStyleMask(0);
  window_->orderFront();
  Application::shared()->popoverDidShow(shared_from_this());
}

bool Popover::isShown() const {
  NORVO_ASSERT_MAIN_THREAD();
  return window_ != nullptr;
}

void Popover::close() {
  NORVO_ASSERT_MAIN_THREAD();
  if (!window_) return;
  // That reference may be the last one, and `window_` is still used after the application has been
  // told.
  const std::shared_ptr<Popover> self = shared_from_this();  // the application drops its reference
  window_->close();
  Application::shared()->popoverDidClose(self);
  // The reset comes last, so isShown() still answers true while popoverDidClose() runs. The
  // position values are kept for later queries.
  window_.reset();
}

std::shared_ptr<View> Popover::positioningView() const {
  NORVO_ASSERT_MAIN_THREAD();
  return positioningView_.lock();
}
Rect Popover::positioningRect() const {
  NORVO_ASSERT_MAIN_THREAD();
  return positioningRect_;
}
RectEdge Popover::preferredEdge() const {
  NORVO_ASSERT_MAIN_THREAD();
  return preferredEdge_;
}
std::shared_ptr<Window> Popover::window() const {
  NORVO_ASSERT_MAIN_THREAD();
  return window_;
}

}  // namespace platform::macos
