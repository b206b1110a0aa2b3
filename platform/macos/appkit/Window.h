#pragma once
// A window with a content view controller. While on screen it is retained by the application
// (Application::windows()); closing it tells its delegate first, then takes it off screen.
//
// Thread safety: main thread only.

#include <memory>
#include <string>

#include "platform/macos/appkit/Geometry.h"
#include "platform/macos/appkit/ViewController.h"

namespace platform::macos {

class Window;

class WindowDelegateProtocol {
 public:
  virtual ~WindowDelegateProtocol() = default;
  // Called when `window` is about to close, before it leaves the screen.
  virtual void windowWillClose(Window& window) = 0;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  // The style mask's bits; a document window has all four (15).
  enum StyleMask : unsigned { titled = 1u << 0, closable = 1u << 1, miniaturizable = 1u << 2, resizable = 1u << 3 };
  // What a window is for: an application window, a popover's window, or the menu bar's.
  enum class Role { regular, popover, menuBar };

  // A new window, off screen, holding `contentViewController`'s view; style titled, closable,
  // miniaturizable and resizable; released when closed.
  static std::shared_ptr<Window> create(std::shared_ptr<ViewController> contentViewController,
                                        Role role = Role::regular);

  Role role() const;
  const std::string& title() const;
  void setTitle(std::string title);
  unsigned styleMask() const;
  void setStyleMask(unsigned mask);
  Size contentSize() const;
  void setContentSize(Size size);
  // Kept for inspection: ownership here is by shared pointer, so the flag changes nothing.
  bool isReleasedWhenClosed() const;
  void setReleasedWhenClosed(bool released);
  // The delegate is not owned.
  std::shared_ptr<WindowDelegateProtocol> delegate() const;
  void setDelegate(std::weak_ptr<WindowDelegateProtocol> delegate);
  const std::shared_ptr<ViewController>& contentViewController() const;
  std::shared_ptr<View> contentView() const;

  // Puts the window on screen in front (its content appears) and makes it the key window.
  void makeKeyAndOrderFront();
  // Puts the window on screen in front without making it key.
  void orderFront();
  // Makes the window the key window; nothing when it is not on screen.
  void makeKey();
  bool isVisible() const;
  bool isKeyWindow() const;
  // A click on the close button: closes the window when it is closable. Returns whether it did.
  bool performClose();
  // Tells the delegate windowWillClose, then takes the window off screen (its content
  // disappears). Nothing happens when it is not on screen.
  void close();

 private:
  Window() = default;

  Role role_ = Role::regular;
  std::string title_;
  unsigned styleMask_ = titled | closable | miniaturizable | resizable;
  Size contentSize_;
  bool releasedWhenClosed_ = true;
  bool visible_ = false;
  std::weak_ptr<WindowDelegateProtocol> delegate_;
  std::shared_ptr<ViewController> contentViewController_;
};

}  // namespace platform::macos
