/*
 * Runs a window through creation, showing, becoming key and closing, and keeps the application and
 * the content views informed. visible_ guards the transitions: showing a visible window or closing
 * a hidden one does nothing, so the views get one appearance or disappearance call per change. The
 * content comes from the view controller, and the delegate is held weakly.
 */
#include "platform/macos/appkit/Window.h"

#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {
namespace {

// Tells a parent before its children, so subviews that it adds in its own callback are told too.
void tellAppeared(View& view, bool appeared) {
  if (appeared) {
    view.viewDidAppear();
  } else {
    view.viewDidDisappear();
  }
  // A copy, not a reference: a child's callback may add or remove siblings, which would invalidate
  // iteration over the live list.
  const auto children = view.subviews();
  for (const auto& child : children) tellAppeared(*child, appeared);
}

}  // namespace

std::shared_ptr<Window> Window::create(std::shared_ptr<ViewController> contentViewController, Role role) {
  NORVO_ASSERT_MAIN_THREAD();
  assert(contentViewController);
  std::shared_ptr<Window> window(new Window());
  window->role_ = role;
  window->contentViewController_ = std::move(contentViewController);
  // Loads the controller's view right away if needed, so views in the tree can reach the window
  // before it is shown.
  window->contentViewController_->view()->setWindowRecursively(window);
  return window;
}

Window::Role Window::role() const {
  NORVO_ASSERT_MAIN_THREAD();
  return role_;
}
const std::string& Window::title() const {
  NORVO_ASSERT_MAIN_THREAD();
  return title_;
}
void Window::setTitle(std::string title) {
  NORVO_ASSERT_MAIN_THREAD();
  title_ = std::move(title);
}
unsigned Window::styleMask() const {
  NORVO_ASSERT_MAIN_THREAD();
  return styleMask_;
}
void Window::setStyleMask(unsigned mask) {
  NORVO_ASSERT_MAIN_THREAD();
  styleMask_ = mask;
}
Size Window::contentSize() const {
  NORVO_ASSERT_MAIN_THREAD();
  return contentSize_;
}
void Window::setContentSize(Size size) {
  NORVO_ASSERT_MAIN_THREAD();
  contentSize_ = size;
}
bool Window::isReleasedWhenClosed() const {
  NORVO_ASSERT_MAIN_THREAD();
  return releasedWhenClosed_;
}
void Window::setReleasedWhenClosed(bool released) {
  NORVO_ASSERT_MAIN_THREAD();
  releasedWhenClosed_ = released;
}
std::shared_ptr<WindowDelegateProtocol> Window::delegate() const {
  NORVO_ASSERT_MAIN_THREAD();
  return delegate_.lock();
}
void Window::setDelegate(std::weak_ptr<WindowDelegateProtocol> delegate) {
  NORVO_ASSERT_MAIN_THREAD();
  delegate_ = std::move(delegate);
}
const std::shared_ptr<ViewController>& Window::contentViewController() const {
  NORVO_ASSERT_MAIN_THREAD();
  return contentViewController_;
}
std::shared_ptr<View> Window::contentView() const {
  NORVO_ASSERT_MAIN_THREAD();
  return contentViewController_->view();
}

// The order matters: makeKey() ignores a window that is not yet visible.
void Window::makeKeyAndOrderFront() {
  orderFront();
  makeKey();
}

void Window::orderFront() {
  NORVO_ASSERT_MAIN_THREAD();
  if (visible_) return;
  // Set before the calls below, so code they run already sees the window as visible.
  visible_ = true;
  Application::shared()->windowDidShow(shared_from_this());
  tellAppeared(*contentView(), true);
}

void Window::makeKey() {
  NORVO_ASSERT_MAIN_THREAD();
  if (visible_) Application::shared()->windowDidBecomeKey(shared_from_this());
}

bool Window::isVisible() const {
  NORVO_ASSERT_MAIN_THREAD();
  return visible_;
}

bool Window::isKeyWindow() const {
  NORVO_ASSERT_MAIN_THREAD();
  return visible_ && Application::shared()->keyWindow().get() == this;
}

bool Window::performClose() {
  NORVO_ASSERT_MAIN_THREAD();
  // The closable bit is 2: the default mask 15 contains it, whereas 13 (1 + 4 + 8) does not and
  // the click is refused. close() has no such check.
  if (!visible_ || !(styleMask_ & closable)) return false;
  close();
  return true;
}

void Window::close() {
  NORVO_ASSERT_MAIN_THREAD();
  if (!visible_) return;
  const std::shared_ptr<Window> self = shared_from_this();  // the delegate may drop its owner
  // Runs while visible_ is still true, so the delegate sees the window as it was on screen.
  if (const auto listener = delegate_.lock()) listener->windowWillClose(*this);
  visible_ = false;
  tellAppeared(*contentView(), false);
  Application::shared()->windowDidClose(self);
}

}  // namespace platform::macos
