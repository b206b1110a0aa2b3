#pragma once
// The first-launch popover's content: a one-line title that sets the width, a wrapping line of
// text, and "Got it" (also Return), which dismisses the popover.
//
// Only on the main loop.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/macos/appkit/Action.h"
#include "platform/macos/appkit/ViewController.h"

namespace norvo::app {

class FirstLaunchViewController final : public platform::macos::ViewController, public platform::macos::ActionTarget {
 public:
  static constexpr const char* title = "Norvo Vesk lives in your menu bar.";
  static constexpr const char* message = "Click the icon to view your server's status.";
  static constexpr const char* buttonTitle = "Got it";

  // A controller without a dismiss action; its view is built on first use.
  FirstLaunchViewController() = default;

  // Called when the user presses "Got it"; none by default.
  void setOnDismiss(std::function<void()> onDismiss) { onDismiss_ = std::move(onDismiss); }

  // Calls onDismiss, if set.
  void dismissTapped();

  // "dismissTapped".
  bool performAction(std::string_view selector, platform::macos::ActionSender sender) override;

 protected:
  // The container with the title, the text and the button, placed by nine constraints.
  void loadView() override;

 private:
  std::function<void()> onDismiss_;
};

}  // namespace norvo::app
