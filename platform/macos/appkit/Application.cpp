/*
 * Keeps the application's state and drives its main loop: run posts the launch notice and then
 * blocks in the loop until terminate stops it. Windows and popovers report here when they come and
 * go, which keeps the on-screen lists and the key window current and feeds the EventLog. A main
 * loop must be attached before run or mainExecutor is called. Controls can also target this
 * object, since performAction maps two selectors to its own methods.
 */
#include "platform/macos/appkit/Application.h"

#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/Popover.h"
#include "platform/macos/appkit/ProcessObjects.h"
#include "platform/macos/appkit/Window.h"

namespace platform::macos {

std::shared_ptr<Application> Application::shared() { return processObjects().application; }

std::shared_ptr<ApplicationDelegateProtocol> Application::delegate() const {
  NORVO_ASSERT_MAIN_THREAD();
  return delegate_.lock();
}
void Application::setDelegate(std::weak_ptr<ApplicationDelegateProtocol> delegate) {
  NORVO_ASSERT_MAIN_THREAD();
  delegate_ = std::move(delegate);
}

void Application::attachMainLoop(MainLoopControl control) {
  NORVO_ASSERT_MAIN_THREAD();
  // All three parts are required together, because run, terminate and mainExecutor use them later
  // without checking each one.
  assert(control.executor && control.runUntilStopped && control.stop);
  mainLoop_ = std::move(control);
}

void Application::attachMainLoop(boost::asio::io_context& loop) {
  attachMainLoop(MainLoopControl{loop.get_executor(),
                                 [&loop] {
                                   // The guard keeps run() from returning when the queue is empty.
                                   // Without it the loop would end as soon as the launch handler
                                   // had finished and nothing else was pending.
                                   auto keepRunning = boost::asio::make_work_guard(loop);
                                   // A stopped io_context returns from run() at once until it is
                                   // restarted, so a loop used before needs this step.
                                   if (loop.stopped()) loop.restart();
                                   loop.run();
                                 },
                                 [&loop] { loop.stop(); }});
}

bool Application::hasMainLoop() const {
  NORVO_ASSERT_MAIN_THREAD();
  return mainLoop_.has_value();
}

boost::asio::any_io_executor Application::mainExecutor() const {
  NORVO_ASSERT_MAIN_THREAD();
  assert(mainLoop_ && "attachMainLoop first");
  return mainLoop_->executor;
}

int Application::run() {
  NORVO_ASSERT_MAIN_THREAD();
  assert(mainLoop_ && "attachMainLoop first");
  // A terminate() that came before run() must still count. Entering the loop now would leave it
  // running, since a further terminate() returns early on the same flag.
  if (terminated_) return 0;
  // Posting makes the delegate hear of the launch from inside the running loop. The weak pointer
  // is copied here, so a delegate set after this point is not told, and one destroyed before the
  // handler runs is skipped.
  boost::asio::post(mainLoop_->executor, [weakDelegate = delegate_] {
    if (const auto listener = weakDelegate.lock()) listener->applicationDidFinishLaunching();
  });
  const auto runUntilStopped = mainLoop_->runUntilStopped;  // a copy: the loop may re-attach
  runUntilStopped();
  return 0;
}

void Application::terminate() {
  NORVO_ASSERT_MAIN_THREAD();
  // Repeated calls do nothing, so the log gets one termination event. The flag is set before that
  // event is recorded, so an observer that calls terminate() in response returns here instead of
  // recursing.
  if (terminated_) return;
  terminated_ = true;
  EventLog::shared().record({AppKitEventKind::applicationTerminated, {}, {}});
  if (mainLoop_) mainLoop_->stop();
}

bool Application::isTerminated() const {
  NORVO_ASSERT_MAIN_THREAD();
  return terminated_;
}

void Application::activate(bool /*ignoringOtherApps: there are no other applications here*/) {
  NORVO_ASSERT_MAIN_THREAD();
  active_ = true;
  EventLog::shared().record({AppKitEventKind::applicationActivated, {}, {}});
}

bool Application::isActive() const {
  NORVO_ASSERT_MAIN_THREAD();
  return active_;
}

void Application::orderFrontStandardAboutPanel() {
  NORVO_ASSERT_MAIN_THREAD();
  EventLog::shared().record({AppKitEventKind::aboutPanelShown, "Norvo Vesk", {}});
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  NORVO_ASSERT_MAIN_THREAD();
  return windows_;
}

std::shared_ptr<Window> Application::keyWindow() const {
  NORVO_ASSERT_MAIN_THREAD();
  return keyWindow_.lock();
}

void Application::noteUserInteraction(const std::shared_ptr<Window>& window) {
  NORVO_ASSERT_MAIN_THREAD();
  // popoverDidClose erases from popovers_, so the loop walks a copy whose iterators stay valid
  // while popovers close. The copy also keeps each popover alive until the loop ends.
  const auto shown = popovers_;
  for (const auto& popover : shown) {
    if (popover->behavior() == Popover::Behavior::transient && popover->window() != window) popover->close();
  }
}

// Selectors are compared in full, colon included: "terminate:" ends the application, while
// "terminate" falls through and returns false.
bool Application::performAction(std::string_view selector, ActionSender /*sender*/) {
  NORVO_ASSERT_MAIN_THREAD();
  if (selector == "terminate:") {
    terminate();
    return true;
  }
  if (selector == "orderFrontStandardAboutPanel:") {
    orderFrontStandardAboutPanel();
    return true;
  }
  return false;
}

void Application::windowDidShow(const std::shared_ptr<Window>& window) {
  NORVO_ASSERT_MAIN_THREAD();
  windows_.push_back(window);
  // The role limits only the logging. A window of another role is still listed in windows_ and can
  // become the key window.
  if (window->role() == Window::Role::regular) {
    EventLog::shared().record({AppKitEventKind::windowShown, window->title(), window});
  }
}

void Application::windowDidBecomeKey(const std::shared_ptr<Window>& window) {
  NORVO_ASSERT_MAIN_THREAD();
  keyWindow_ = window;
}

void Application::windowDidClose(const std::shared_ptr<Window>& window) {
  NORVO_ASSERT_MAIN_THREAD();
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  // The closing window is already out of the list, so back() is the most recently shown of those
  // left. With A, B and C shown in that order and C key, closing C makes B key, while closing A
  // leaves C key. Closing the last window leaves no key window.
  if (keyWindow_.lock() == window) {
    keyWindow_ = windows_.empty() ? std::weak_ptr<Window>{} : std::weak_ptr<Window>(windows_.back());
  }
  if (window->role() == Window::Role::regular) {
    EventLog::shared().record({AppKitEventKind::windowClosed, window->title(), window});
  }
}

void Application::popoverDidShow(const std::shared_ptr<Popover>& popover) {
  NORVO_ASSERT_MAIN_THREAD();
  popovers_.push_back(popover);
  EventLog::shared().record({AppKitEventKind::popoverShown, {}, popover->window()});
}

void Application::popoverDidClose(const std::shared_ptr<Popover>& popover) {
  NORVO_ASSERT_MAIN_THREAD();
  popovers_.erase(std::remove(popovers_.begin(), popovers_.end(), popover), popovers_.end());
  EventLog::shared().record({AppKitEventKind::popoverClosed, {}, popover->window()});
}

}  // namespace platform::macos
