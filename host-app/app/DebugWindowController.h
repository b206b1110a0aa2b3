#pragma once
// The debug window's controller: it owns the window that hosts the debug view and tells its owner
// when the window is about to close, so the owner can drop it (and with it the window, the view
// and their state).
//
// Only on the main loop.

#include <functional>
#include <memory>

#include "host-app/app/DebugWindowModel.h"
#include "platform/macos/appkit/Window.h"

namespace norvo::app {

class DebugWindowController final : public platform::macos::WindowDelegateProtocol,
                                    public std::enable_shared_from_this<DebugWindowController> {
 public:
  static constexpr const char* windowTitle = "Debug";

  // A new debug window, off screen, with a fresh view over `environment` (title "Debug", content
  // 720 x 520 points, titled, closable, miniaturizable and resizable, kept when closed), and its
  // controller as the window's delegate.
  static std::shared_ptr<DebugWindowController> makeWithNewWindow(DebugWindowModel::Environment environment);

  // The controller of `window`; it becomes the window's delegate only through makeWithNewWindow.
  explicit DebugWindowController(std::shared_ptr<platform::macos::Window> window);

  const std::shared_ptr<platform::macos::Window>& window() const { return window_; }
  // Called when the window is about to close; none by default.
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

  // Calls onClose, if set.
  void windowWillClose(platform::macos::Window& window) override;

 private:
  std::shared_ptr<platform::macos::Window> window_;
  std::function<void()> onClose_;
};

}  // namespace norvo::app
