// The first-launch popover's view: its texts, fonts, button and the nine constraints.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host-app/app/FirstLaunchView.h"
#include "platform/macos/appkit/LayoutConstraint.h"
#include "platform/macos/appkit/View.h"
#include "platform/macos/appkit/tests/AppKitFixture.h"

namespace norvo::app {
namespace {

using namespace platform::macos;
using FirstLaunchViewTest = AppKitFixture;

// Builds the first-launch view without a popover and checks its three subviews, the constraints
// between them and what the button does. The subviews are found by position, title, text and then
// button, so adding or reordering one breaks both tests. The constraints are turned into readable
// equations and compared as an ordered list.
TEST_F(FirstLaunchViewTest, TitleTextAndGotItPlacedByNineConstraints) {
  auto controller = std::make_shared<FirstLaunchViewController>();
  const auto container = controller->view();
  ASSERT_EQ(3u, container->subviews().size());
  auto title = std::dynamic_pointer_cast<TextField>(container->subviews()[0]);
  auto text = std::dynamic_pointer_cast<TextField>(container->subviews()[1]);
  auto button = std::dynamic_pointer_cast<Button>(container->subviews()[2]);
  ASSERT_TRUE(title && text && button);

  EXPECT_EQ("Norvo Vesk lives in your menu bar.", title->stringValue());
  EXPECT_EQ(Font::boldSystemFont(13), title->font());
  EXPECT_FALSE(title->isWrapping());
  // 1000 is the required priority: the title may not be squeezed, so it keeps its full single line
  // while the text wraps.
  EXPECT_EQ(1000, title->contentCompressionResistancePriority(Orientation::horizontal));
  EXPECT_EQ("Click the icon to view your server's status.", text->stringValue());
  EXPECT_EQ(Font::systemFont(13), text->font());
  EXPECT_TRUE(text->isWrapping());
  EXPECT_EQ("Got it", button->title());
  EXPECT_EQ("dismissTapped", button->selector());
  EXPECT_EQ(BezelStyle::rounded, button->bezelStyle());
  // The Return key presses the button.
  EXPECT_EQ("\r", button->keyEquivalent());

  // Each constraint as "first.attribute = second.attribute + constant".
  auto name = [&](const std::shared_ptr<View>& view) {
    // The last name is the fallback, so an item that is none of the other three also reads
    // "button".
    return view == container ? "container" : view == title ? "title" : view == text ? "text" : "button";
  };
  // Indexed by the numeric value of the attribute, so the order must match that enumeration.
  const char* attributes[] = {"top", "bottom", "leading", "trailing", "width", "height", "centerX", "centerY"};
  std::vector<std::string> constraints;
  for (const auto& constraint : container->constraints()) {
    EXPECT_TRUE(constraint->isActive());
    constraints.push_back(std::string(name(constraint->firstItem())) + "." +
                          attributes[static_cast<int>(constraint->firstAttribute())] + " = " +
                          name(constraint->secondItem()) + "." +
                          attributes[static_cast<int>(constraint->secondAttribute())] + " + " +
                          std::to_string(static_cast<int>(constraint->constant())));
  }
  // Trailing and bottom constants are negative because the edge lies inside the container's. From
  // top to bottom the gaps are 16 + 12 + 12 + 16 = 56 points besides the three views' heights. The
  // button has no leading constraint, so it keeps to the right at its own width.
  EXPECT_EQ((std::vector<std::string>{
                "title.top = container.top + 16", "title.leading = container.leading + 16",
                "title.trailing = container.trailing + -16", "text.top = title.bottom + 12",
                "text.leading = container.leading + 16", "text.trailing = container.trailing + -16",
                "button.top = text.bottom + 12", "button.trailing = container.trailing + -16",
                "button.bottom = container.bottom + -16"}),
            constraints);
}

TEST_F(FirstLaunchViewTest, GotItCallsTheDismissActionOnlyWhenOneIsSet) {
  auto controller = std::make_shared<FirstLaunchViewController>();
  auto button = std::dynamic_pointer_cast<Button>(controller->view()->subviews()[2]);
  EXPECT_TRUE(button->performClick()) << "without a dismiss action the press does nothing, safely";
  int dismissed = 0;
  // Set after the view was built and after a first press, so the action has to be looked up at
  // each press.
  controller->setOnDismiss([&] { ++dismissed; });
  EXPECT_TRUE(button->performClick());
  EXPECT_EQ(1, dismissed);
}

}  // namespace
}  // namespace norvo::app
