/*
 * Builds the debug window from the inside out: the view goes into a hosting controller, that into
 * the window, and the window into a controller that becomes its delegate. A close then travels
 * from the window through the delegate call to the owner's handler.
 */
#include "host-app/app/DebugWindowController.h"

#include <utility>

#include "host-app/app/DebugWindowView.h"
#include "platform/macos/appkit/HostingController.h"

namespace norvo::app {

using platform::macos::Window;

std::shared_ptr<DebugWindowController> DebugWindowController::makeWithNewWindow(
    DebugWindowModel::Environment environment) {
  auto hosting = std::make_shared<platform::macos::HostingController>(DebugWindowView::create(std::move(environment)));
  auto window = Window::create(std::move(hosting));
  window->setTitle(windowTitle);
  window->setContentSize({720, 520});
  window->setStyleMask(Window::titled | Window::closable | Window::miniaturizable | Window::resizable);
  window->setReleasedWhenClosed(false);
  auto controller = std::make_shared<DebugWindowController>(window);
  // Needs the finished shared pointer, so it cannot move into the constructor.
  window->setDelegate(controller);
  return controller;
}

DebugWindowController::DebugWindowController(std::shared_ptr<Window> window) : window_(std::move(window)) {}

void DebugWindowController::windowWillClose(Window& /*window*/) {
  // A copy: the owner's handler usually drops this controller.
  if (auto onClose = onClose_) onClose();
}

}  // namespace norvo::app
