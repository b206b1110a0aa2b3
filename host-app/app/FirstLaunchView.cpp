/*
 * Builds the popover's content in code and passes the button's action on to the dismiss callback.
 * loadView() creates the title, text and button and ties them to a container; the button sends its
 * selector to performAction(), which calls dismissTapped().
 */
#include "host-app/app/FirstLaunchView.h"

#include <utility>

#include "platform/macos/appkit/LayoutConstraint.h"
#include "platform/macos/appkit/View.h"

namespace norvo::app {

using namespace platform::macos;

void FirstLaunchViewController::dismissTapped() {
  if (auto onDismiss = onDismiss_) onDismiss();  // a copy: closing the popover may release this
}

bool FirstLaunchViewController::performAction(std::string_view selector, ActionSender /*sender*/) {
  // False tells the sender that this target doesn't handle the selector.
  if (selector != "dismissTapped") return false;
  dismissTapped();
  return true;
}

void FirstLaunchViewController::loadView() {
  const double fontSize = Font::systemFontSize(ControlSize::regular);
  auto container = View::create();

  auto titleLabel = TextField::labelWithString(title);
  titleLabel->setFont(Font::boldSystemFont(fontSize));
  // The title keeps its one line and so sets the popover's width.
  titleLabel->setContentCompressionResistancePriority(layoutPriorityRequired, Orientation::horizontal);

  auto textLabel = TextField::wrappingLabelWithString(message);
  textLabel->setFont(Font::systemFont(fontSize));

  // shared_from_this() needs the controller to be owned by a shared_ptr already when its view is
  // first loaded.
  auto button = Button::create(buttonTitle, std::static_pointer_cast<FirstLaunchViewController>(shared_from_this()),
                               "dismissTapped");
  button->setBezelStyle(BezelStyle::rounded);
  button->setKeyEquivalent("\r");

  for (const std::shared_ptr<View>& view : {std::shared_ptr<View>(titleLabel), std::shared_ptr<View>(textLabel),
                                            std::shared_ptr<View>(button)}) {
    // Otherwise the constraints made from the autoresizing mask would conflict with those below.
    // The views are also added to the container before activation, since a constraint needs a
    // common ancestor.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
  }

  using A = LayoutAttribute;
  // The vertical chain sets the container's height: 16 + 12 + 12 + 16 = 56 points plus the three
  // views. The button has no leading constraint, so it keeps its own width at the trailing edge.
  LayoutConstraint::activate({
      LayoutConstraint::equal(titleLabel, A::top, container, A::top, 16),
      LayoutConstraint::equal(titleLabel, A::leading, container, A::leading, 16),
      LayoutConstraint::equal(titleLabel, A::trailing, container, A::trailing, -16),
      LayoutConstraint::equal(textLabel, A::top, titleLabel, A::bottom, 12),
      LayoutConstraint::equal(textLabel, A::leading, container, A::leading, 16),
      LayoutConstraint::equal(textLabel, A::trailing, container, A::trailing, -16),
      LayoutConstraint::equal(button, A::top, textLabel, A::bottom, 12),
      LayoutConstraint::equal(button, A::trailing, container, A::trailing, -16),
      LayoutConstraint::equal(button, A::bottom, container, A::bottom, -16),
  });
  setView(std::move(container));
}

}  // namespace norvo::app
