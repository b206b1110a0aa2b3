#pragma once
// The application object: its delegate, its main loop, activation, the About panel, termination,
// and the windows and popovers on screen.
//
// The main loop is a Boost.Asio event loop run on the main thread. attachMainLoop() gives it to
// the application; run() then delivers applicationDidFinishLaunching and runs the loop until
// terminate(). Every other stand-in object that waits (animations, the console's input) waits on
// that loop.
//
// Thread safety: main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/macos/appkit/Action.h"

namespace platform::macos {

class Window;
class Popover;

class ApplicationDelegateProtocol {
 public:
  virtual ~ApplicationDelegateProtocol() = default;
  // Called once, from the main loop, when run() has started.
  virtual void applicationDidFinishLaunching() = 0;
};

// How the application drives the main loop: where its work runs, how the loop is run on the
// calling thread until stopped, and how it is stopped.
struct MainLoopControl {
  boost::asio::any_io_executor executor;
  std::function<void()> runUntilStopped;
  std::function<void()> stop;
};

class Application final : public ActionTarget, public std::enable_shared_from_this<Application> {
 public:
  // The process's application object.
  static std::shared_ptr<Application> shared();

  // The delegate is not owned: the program's entry keeps it.
  std::shared_ptr<ApplicationDelegateProtocol> delegate() const;
  void setDelegate(std::weak_ptr<ApplicationDelegateProtocol> delegate);

  // Makes `control` the main loop's; the loop must outlive every use of the application.
  //   app->attachMainLoop({loop.executor(), [&] { loop.run(); }, [&] { loop.stop(); }});
  void attachMainLoop(MainLoopControl control);
  // The same for a plain io_context (tests): run() restarts it if it had stopped.
  void attachMainLoop(boost::asio::io_context& loop);
  bool hasMainLoop() const;
  // The main loop's executor. The main loop must be attached.
  boost::asio::any_io_executor mainExecutor() const;

  // Posts applicationDidFinishLaunching to the delegate, then runs the main loop until
  // terminate(). Returns 0. The main loop must be attached.
  int run();
  // Ends run() (the process then exits from its entry); nothing is stopped first.
  void terminate();
  bool isTerminated() const;

  void activate(bool ignoringOtherApps);
  bool isActive() const;
  // Shows the standard About panel (the console prints it).
  void orderFrontStandardAboutPanel();

  // The windows on screen, oldest first; popovers' windows included.
  std::vector<std::shared_ptr<Window>> windows() const;
  // The window that receives keys and button presses, or null.
  std::shared_ptr<Window> keyWindow() const;
  // The user acted in `window` (null: elsewhere, e.g. the menu bar): transient popovers whose
  // window it is not close.
  void noteUserInteraction(const std::shared_ptr<Window>& window);

  // "terminate:" and "orderFrontStandardAboutPanel:".
  bool performAction(std::string_view selector, ActionSender sender) override;

  // For Window and Popover: what came on screen or left it.
  void windowDidShow(const std::shared_ptr<Window>& window);
  void windowDidBecomeKey(const std::shared_ptr<Window>& window);
  void windowDidClose(const std::shared_ptr<Window>& window);
  void popoverDidShow(const std::shared_ptr<Popover>& popover);
  void popoverDidClose(const std::shared_ptr<Popover>& popover);

 private:
  friend struct ProcessObjects;
  Application() = default;

  std::weak_ptr<ApplicationDelegateProtocol> delegate_;
  std::optional<MainLoopControl> mainLoop_;
  bool terminated_ = false;
  bool active_ = false;
  std::vector<std::shared_ptr<Window>> windows_;  // on screen, oldest first
  std::weak_ptr<Window> keyWindow_;
  std::vector<std::shared_ptr<Popover>> popovers_;  // shown
};

}  // namespace platform::macos
