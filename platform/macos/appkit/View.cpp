/*
 * Keeps a tree of views in which parents own their children by shared pointer, while the links
 * back to the superview and the window are weak, so no ownership cycle forms. Adding or removing a
 * view updates three things together: the parent's list, the view's superview link, and the window
 * link of its whole subtree. Labels and buttons are views that add stored properties, and a button
 * also passes clicks on to its action target.
 */
#include "platform/macos/appkit/View.h"

#include <algorithm>

#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/Window.h"

namespace platform::macos {

double Font::systemFontSize(ControlSize size) {
  switch (size) {
    case ControlSize::small: return 11;
    case ControlSize::mini: return 9;
    case ControlSize::regular:
    case ControlSize::large: return 13;
  }
  // Reached only by a value that is none of the enumerators; it gets the regular size.
  return 13;
}

std::shared_ptr<View> View::create() {
  NORVO_ASSERT_MAIN_THREAD();
  return std::shared_ptr<View>(new View());
}

const std::vector<std::shared_ptr<View>>& View::subviews() const {
  NORVO_ASSERT_MAIN_THREAD();
  return subviews_;
}

// Adding a view that is already a child here moves it to the end of the list, since it is first
// removed and then appended. `view` must not be null or this view itself.
void View::addSubview(std::shared_ptr<View> view) {
  NORVO_ASSERT_MAIN_THREAD();
  assert(view && view.get() != this);
  // Must come before the new links are set, because it clears superview_ and the window of the
  // subtree.
  view->removeFromSuperview();
  // weak_from_this() gives a usable link only when this view is itself held by a shared pointer,
  // which the factories ensure.
  view->superview_ = weak_from_this();
  view->setWindowRecursively(window_);
  subviews_.push_back(std::move(view));
}

void View::removeFromSuperview() {
  NORVO_ASSERT_MAIN_THREAD();
  const std::shared_ptr<View> parent = superview_.lock();
  if (!parent) return;
  // The parent's list may hold the last reference; without this one the erase could destroy the
  // view before its links are cleared below.
  const std::shared_ptr<View> self = shared_from_this();
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  superview_.reset();
  // An empty weak pointer detaches the view and its descendants, so window() returns null for each
  // of them.
  setWindowRecursively({});
}

std::shared_ptr<View> View::superview() const {
  NORVO_ASSERT_MAIN_THREAD();
  return superview_.lock();
}

std::shared_ptr<Window> View::window() const {
  NORVO_ASSERT_MAIN_THREAD();
  return window_.lock();
}

// Every view stores its own window link, so window() needs no walk up the tree; in return, the
// whole subtree must be updated on each move.
void View::setWindowRecursively(const std::weak_ptr<Window>& window) {
  window_ = window;
  for (const auto& child : subviews_) child->setWindowRecursively(window);
}

Rect View::bounds() const {
  NORVO_ASSERT_MAIN_THREAD();
  return bounds_;
}
void View::setBounds(Rect bounds) {
  NORVO_ASSERT_MAIN_THREAD();
  bounds_ = bounds;
}
double View::alphaValue() const {
  NORVO_ASSERT_MAIN_THREAD();
  return alpha_;
}
void View::setAlphaValue(double alpha) {
  NORVO_ASSERT_MAIN_THREAD();
  // Out-of-range values are pulled to the nearest end: 1.5 is stored as 1.0 and -0.2 as 0.0.
  alpha_ = std::clamp(alpha, 0.0, 1.0);
}
bool View::translatesAutoresizingMaskIntoConstraints() const {
  NORVO_ASSERT_MAIN_THREAD();
  return translatesAutoresizingMask_;
}
void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
  NORVO_ASSERT_MAIN_THREAD();
  translatesAutoresizingMask_ = translates;
}
LayoutPriority View::contentCompressionResistancePriority(Orientation orientation) const {
  NORVO_ASSERT_MAIN_THREAD();
  return orientation == Orientation::horizontal ? horizontalCompressionResistance_ : verticalCompressionResistance_;
}
void View::setContentCompressionResistancePriority(LayoutPriority priority, Orientation orientation) {
  NORVO_ASSERT_MAIN_THREAD();
  (orientation == Orientation::horizontal ? horizontalCompressionResistance_ : verticalCompressionResistance_) =
      priority;
}
const std::vector<std::shared_ptr<LayoutConstraint>>& View::constraints() const {
  NORVO_ASSERT_MAIN_THREAD();
  return constraints_;
}

std::shared_ptr<TextField> TextField::labelWithString(std::string text) {
  NORVO_ASSERT_MAIN_THREAD();
  std::shared_ptr<TextField> label(new TextField());
  label->text_ = std::move(text);
  return label;
}

// Thread check and construction happen in labelWithString(); only the wrapping flag differs.
std::shared_ptr<TextField> TextField::wrappingLabelWithString(std::string text) {
  std::shared_ptr<TextField> label = labelWithString(std::move(text));
  label->wrapping_ = true;
  return label;
}

const std::string& TextField::stringValue() const {
  NORVO_ASSERT_MAIN_THREAD();
  return text_;
}
void TextField::setStringValue(std::string text) {
  NORVO_ASSERT_MAIN_THREAD();
  text_ = std::move(text);
}
bool TextField::isWrapping() const {
  NORVO_ASSERT_MAIN_THREAD();
  return wrapping_;
}
const Font& TextField::font() const {
  NORVO_ASSERT_MAIN_THREAD();
  return font_;
}
void TextField::setFont(Font font) {
  NORVO_ASSERT_MAIN_THREAD();
  font_ = font;
}

std::shared_ptr<Button> Button::create(std::string title, std::weak_ptr<ActionTarget> target, std::string selector) {
  NORVO_ASSERT_MAIN_THREAD();
  std::shared_ptr<Button> button(new Button());
  button->setTitle(std::move(title));
  button->setSelector(std::move(selector));
  button->setTarget(std::move(target));
  return button;
}

const std::optional<Image>& Button::image() const {
  NORVO_ASSERT_MAIN_THREAD();
  return image_;
}
void Button::setImage(std::optional<Image> image) {
  NORVO_ASSERT_MAIN_THREAD();
  image_ = std::move(image);
}
BezelStyle Button::bezelStyle() const {
  NORVO_ASSERT_MAIN_THREAD();
  return bezelStyle_;
}
void Button::setBezelStyle(BezelStyle style) {
  NORVO_ASSERT_MAIN_THREAD();
  bezelStyle_ = style;
}
bool Button::performClick() {
  NORVO_ASSERT_MAIN_THREAD();
  // The action may remove this button from its superview and so drop the last other reference.
  const std::shared_ptr<View> self = shared_from_this();  // alive while its action runs
  return sendActionIfEnabled(*this);
}

}  // namespace platform::macos
