/*
 * Follows windows, status items, popovers and the application's run loop through their lives, and
 * adds checks of constraints and buttons. The application keeps the windows that are on screen and
 * picks the key one, while the event log gives the order of showing and closing. Small delegates
 * record what they are told. Several tests turn on ownership: who keeps a window, popover or
 * status item alive, and when it is let go.
 */
#include <memory>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "platform/macos/appkit/tests/AppKitFixture.h"
#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/LayoutConstraint.h"
#include "platform/macos/appkit/Popover.h"
#include "platform/macos/appkit/Rendering.h"
#include "platform/macos/appkit/StatusBar.h"
#include "platform/macos/appkit/Window.h"

namespace platform::macos {
namespace {

using WindowTest = AppKitFixture;

// Records the visibility during the call, since it changes once closing goes on. The optional hook
// runs last, after the fields are written and the window has been read, so it may drop the
// window's owner.
struct ClosingDelegate final : WindowDelegateProtocol {
  void windowWillClose(Window& window) override {
    wasVisibleWhenTold = window.isVisible();
    ++calls;
    if (onClose) onClose();
  }
  int calls = 0;
  bool wasVisibleWhenTold = false;
  std::function<void()> onClose;
};

// Reduces the log to the kinds in their order, so a test can compare a whole sequence and would
// notice an extra event.
std::vector<AppKitEventKind> eventKinds() {
  std::vector<AppKitEventKind> kinds;
  for (const auto& event : EventLog::shared().events()) kinds.push_back(event.kind);
  return kinds;
}

TEST_F(WindowTest, ShowingMakesKeyAndClosingTellsTheDelegateFirst) {
  std::shared_ptr<Window> window = Window::create(std::make_shared<ViewController>());
  window->setTitle("Debug");
  auto delegate = std::make_shared<ClosingDelegate>();
  window->setDelegate(delegate);
  EXPECT_EQ(15u, window->styleMask());
  EXPECT_FALSE(window->isVisible());

  window->makeKeyAndOrderFront();
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(std::vector<std::shared_ptr<Window>>{window}, Application::shared()->windows());

  // The delegate drops the only owner while told: the window must survive its own close().
  delegate->onClose = [&] { window.reset(); };
  // A weak pointer, so that the test adds no owner of its own and can see the window go.
  std::weak_ptr<Window> watch = Application::shared()->windows().front();
  // The temporary from lock() keeps the window alive until the end of this statement, through the
  // hook's reset. Afterwards neither the test nor the application holds it, which is why it has
  // expired below.
  watch.lock()->close();
  EXPECT_EQ(1, delegate->calls);
  EXPECT_TRUE(delegate->wasVisibleWhenTold);
  EXPECT_TRUE(watch.expired()) << "a closed window is released by the application";
  EXPECT_EQ(nullptr, Application::shared()->keyWindow());
  EXPECT_EQ((std::vector<AppKitEventKind>{AppKitEventKind::windowShown, AppKitEventKind::windowClosed}), eventKinds());
}

TEST_F(WindowTest, TheKeyWindowMovesToTheNewestRemainingWindow) {
  auto first = Window::create(std::make_shared<ViewController>());
  auto second = Window::create(std::make_shared<ViewController>());
  first->makeKeyAndOrderFront();
  second->makeKeyAndOrderFront();
  EXPECT_TRUE(second->isKeyWindow());
  second->close();
  EXPECT_TRUE(first->isKeyWindow());
  // The test still owns this window, so the call is valid; it must neither take first off the
  // screen nor change the count.
  second->close();  // not on screen: nothing
  EXPECT_EQ(1u, Application::shared()->windows().size());
}

TEST_F(WindowTest, OnlyAClosableWindowClosesFromItsCloseButton) {
  auto window = Window::create(std::make_shared<ViewController>());
  // Leaves out the closable bit, so performClose() returns false and the window stays. The mask is
  // consulted at each attempt, which lets the change further down take effect on a window already
  // shown.
  window->setStyleMask(Window::titled);
  window->orderFront();
  EXPECT_FALSE(window->performClose());
  EXPECT_TRUE(window->isVisible());
  window->setStyleMask(Window::titled | Window::closable);
  EXPECT_TRUE(window->performClose());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, StatusItemsHaveAButtonInTheMenuBarUnlessTheBarGivesNone) {
  auto item = StatusBar::system().statusItem(StatusBar::variableLength);
  ASSERT_NE(nullptr, item->button());
  EXPECT_EQ(StatusBar::variableLength, item->length());
  // The button sits in the bar's own window. The popover tests build on this, because a popover
  // needs a view that is in a window.
  EXPECT_EQ(StatusBar::system().menuBarWindow(), item->button()->window());
  EXPECT_EQ("status item: no image, alpha 1.00", renderStatusItem(*item));

  // Set after the first item was made; the next one gets no button but still counts among the
  // bar's items.
  StatusBar::system().setGivesItemsButtons(false);
  auto bare = StatusBar::system().statusItem(StatusBar::variableLength);
  EXPECT_EQ(nullptr, bare->button());
  EXPECT_EQ(2u, StatusBar::system().items().size());
  bare.reset();  // an item stays in the bar only while its owner keeps it
  EXPECT_EQ(1u, StatusBar::system().items().size());
}

TEST_F(WindowTest, APopoverShowsBelowAViewInAWindowAndTransientOnesCloseOnOutsideClicks) {
  // Has to live to the end of the test, since the bar drops an item once its owner lets go, and
  // the popover hangs from its button.
  auto item = StatusBar::system().statusItem(StatusBar::variableLength);
  const auto& button = item->button();
  // Held outside the block so that the popover's window can still be reached through the content
  // view after the popover variable is gone.
  auto content = std::make_shared<ViewController>();
  {
    auto popover = Popover::create();
    popover->setBehavior(Popover::Behavior::transient);
    popover->setContentViewController(content);
    popover->show(button->bounds(), button, RectEdge::minY);
    // While shown the application keeps the popover, so its creator may let go.
  }
  ASSERT_NE(nullptr, content->view()->window());
  EXPECT_EQ(Window::Role::popover, content->view()->window()->role());
  content->view()->window()->makeKey();
  EXPECT_EQ(content->view()->window(), Application::shared()->keyWindow());
  EXPECT_EQ(1u, EventLog::shared().events(AppKitEventKind::popoverShown).size());

  // The argument is the window that was clicked. The popover's own window leaves it open, while
  // null counts as outside and closes a transient one.
  Application::shared()->noteUserInteraction(content->view()->window());  // inside: stays
  ASSERT_NE(nullptr, content->view()->window());
  Application::shared()->noteUserInteraction(nullptr);  // elsewhere: closes
  // Closing also takes the content view out of its window, so a null window here means the popover
  // is gone.
  EXPECT_EQ(nullptr, content->view()->window());
  EXPECT_EQ(1u, EventLog::shared().events(AppKitEventKind::popoverClosed).size());
  // The menu bar's window still exists but is not listed among the application's windows.
  EXPECT_TRUE(Application::shared()->windows().empty());
}

TEST_F(WindowTest, APopoverNeedsItsViewToBeInAWindow) {
  auto item = StatusBar::system().statusItem(StatusBar::variableLength);
  // Out of its superview the button has no window left, so show() has nothing to attach to and
  // leaves the popover hidden.
  item->button()->removeFromSuperview();
  auto popover = Popover::create();
  popover->setContentViewController(std::make_shared<ViewController>());
  popover->show(Rect{}, item->button(), RectEdge::minY);
  EXPECT_FALSE(popover->isShown());
}

struct LaunchRecorder final : ApplicationDelegateProtocol {
  void applicationDidFinishLaunching() override { ++launches; }
  int launches = 0;
};

TEST_F(WindowTest, RunDeliversLaunchingFromTheLoopAndTerminateEndsIt) {
  auto delegate = std::make_shared<LaunchRecorder>();
  auto application = Application::shared();
  application->setDelegate(delegate);
  // The quit item's action ends the run loop once the delegate has been told.
  auto quit = MenuItem::create("Quit", "terminate:", "q");
  quit->setTarget(application);
  // Posted before run() posts the launch, so it posts once more to come after it.
  boost::asio::post(loop, [&] {
    // The queue runs the outer handler, then the launch, then this one, so the count is already 1
    // when Quit is sent.
    boost::asio::post(loop, [&] {
      EXPECT_EQ(1, delegate->launches);
      quit->performAction();
    });
  });
  // Setting the delegate and posting work deliver nothing yet; the launch is told from inside
  // run().
  EXPECT_EQ(0, delegate->launches);
  EXPECT_EQ(0, application->run());
  EXPECT_TRUE(application->isTerminated());
  EXPECT_EQ(1, delegate->launches);
}

TEST_F(WindowTest, ConstraintsAreHeldByTheNearestCommonAncestor) {
  auto container = View::create();
  auto title = TextField::labelWithString("Norvo Vesk lives in your menu bar.");
  auto text = TextField::wrappingLabelWithString("Click the icon to view your server's status.");
  // Both labels need to be in the container before activation, because the constraints are placed
  // by looking for a common ancestor.
  container->addSubview(title);
  container->addSubview(text);
  auto below = LayoutConstraint::equal(text, LayoutAttribute::top, title, LayoutAttribute::bottom, 12);
  // Reads as title.trailing = container.trailing - 16: the negative constant moves the edge
  // inwards. The one above reads as text.top = title.bottom + 12.
  auto inset = LayoutConstraint::equal(title, LayoutAttribute::trailing, container, LayoutAttribute::trailing, -16);
  LayoutConstraint::activate({below, inset});
  // Two siblings meet in their superview, and a view paired with its own superview meets there
  // too, so the container holds both.
  ASSERT_EQ(2u, container->constraints().size());
  EXPECT_TRUE(below->isActive());
  EXPECT_EQ(title, below->secondItem());
  EXPECT_EQ(-16, inset->constant());
  EXPECT_FALSE(title->isWrapping());
  EXPECT_TRUE(text->isWrapping());
  title->setContentCompressionResistancePriority(layoutPriorityRequired, Orientation::horizontal);
  EXPECT_EQ(1000, title->contentCompressionResistancePriority(Orientation::horizontal));
  // Fonts compare by value, so this also fixes the regular control size at 13 points.
  EXPECT_EQ(Font::boldSystemFont(13), Font::boldSystemFont(Font::systemFontSize(ControlSize::regular)));
}

TEST_F(WindowTest, AButtonSendsItsActionOnlyWhenEnabledAndRendersItsKey) {
  auto target = std::make_shared<RecordingTarget>(std::vector<std::string>{"dismissTapped"});
  auto button = Button::create("Got it", target, "dismissTapped");
  // A carriage return stands for the Return key and is rendered by that name.
  button->setKeyEquivalent("\r");
  EXPECT_EQ(BezelStyle::rounded, button->bezelStyle());
  EXPECT_EQ(std::vector<std::string>{"[Got it (Return)]"}, renderView(*button));
  button->setEnabled(false);
  // A disabled button reports false and sends nothing; the sender checked at the end comes from
  // the click after it is enabled again.
  EXPECT_FALSE(button->performClick());
  button->setEnabled(true);
  EXPECT_TRUE(button->performClick());
  EXPECT_EQ(button.get(), target->lastSender->button());
}

}  // namespace
}  // namespace platform::macos
