/*
 * Carries the application from its command line to a working menu-bar item. runApplication
 * installs the delegate and may reset the first-launch flag before the loop starts; the launch
 * sequence then creates the objects in order of dependence and reads that flag last.
 */
#include "host-app/app/AppDelegate.h"

#include <algorithm>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "host-app/app/FirstLaunchView.h"
#include "platform/macos/appkit/Image.h"

namespace norvo::app {

using platform::macos::Application;
using platform::macos::Popover;
using platform::macos::RectEdge;
using platform::macos::StatusBar;

AppDelegate::AppDelegate(Environment environment)
    : environment_(std::move(environment)), preferences_(vm::preferences()) {}

void AppDelegate::applicationDidFinishLaunching() {
  // Sets the flag and tests its old value in one step. A second pass would create another
  // application state and with it start another machine.
  if (std::exchange(launched_, true)) return;

  updaterController_ = platform::macos::StandardUpdaterController::create(/*startingUpdater=*/true);
  appState_ = environment_.makeAppState();
  menuDelegate_ = MenuDelegate::create(appState_, environment_.menu);

  statusItem_ = StatusBar::system().statusItem(StatusBar::variableLength);
  if (const auto& button = statusItem_->button()) button->setImage(platform::macos::Image::named(menuBarIconName));
  statusItem_->setMenu(menuDelegate_->menu());

  if (preferences_.getHasShownFirstLaunchPopup()) return;
  showFirstLaunchPopover();
  // Recorded before the popover appears, so quitting within that second still counts as shown.
  preferences_.setHasShownFirstLaunchPopup(true);
}

void AppDelegate::showFirstLaunchPopover() {
  const std::shared_ptr<platform::macos::Button> button = statusItem_->button();
  // Without a button there is nothing to anchor the popover to.
  if (!button) return;

  auto popover = Popover::create();
  popover->setBehavior(Popover::Behavior::transient);
  auto content = std::make_shared<FirstLaunchViewController>();
  // Weak because the popover holds the content and the content holds this callback; a strong
  // pointer would form a cycle.
  content->setOnDismiss([weak = std::weak_ptr(popover)] {
    if (auto shown = weak.lock()) shown->close();
  });
  popover->setContentViewController(content);

  auto application = Application::shared();
  // Shared so that the handler can own it: destroying the timer on return would cancel the wait.
  auto timer = std::make_shared<boost::asio::steady_timer>(application->mainExecutor(), firstLaunchPopoverDelay);
  // The timer's handler keeps the popover until it is shown; once shown the application keeps it.
  timer->async_wait([timer, popover, button](const boost::system::error_code& error) {
    if (error || !button->window()) return;
    Application::shared()->activate(true);
    popover->show(button->bounds(), button, RectEdge::minY);
    // Looked up after show, since the content has a window only once the popover is on screen.
    if (const auto window = popover->contentViewController()->view()->window()) window->makeKey();
  });
}

int runApplication(const std::vector<std::string>& arguments, std::shared_ptr<AppDelegate> delegate) {
  auto application = Application::shared();
  application->setDelegate(delegate);
  // Has to happen before run(), so that the launch sequence already sees the cleared flag.
  if (std::find(arguments.begin(), arguments.end(), "--first-launch") != arguments.end()) {
    vm::preferences().setHasShownFirstLaunchPopup(false);
  }
  return application->run();
}

}  // namespace norvo::app
