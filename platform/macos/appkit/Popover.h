#pragma once
// A popover: a content view controller shown in a small window of its own next to a view. While
// shown it is retained by the application; a transient one closes when the user acts elsewhere.
//
// Thread safety: main thread only.

#include <memory>

#include "platform/macos/appkit/Geometry.h"
#include "platform/macos/appkit/ViewController.h"
#include "platform/macos/appkit/Window.h"

namespace platform::macos {

class Popover : public std::enable_shared_from_this<Popover> {
 public:
  enum class Behavior { applicationDefined, transient, semitransient };

  static std::shared_ptr<Popover> create();

  Behavior behavior() const;
  void setBehavior(Behavior behavior);
  const std::shared_ptr<ViewController>& contentViewController() const;
  void setContentViewController(std::shared_ptr<ViewController> controller);

  // Shows the content next to `rect` of `view`, on its `preferredEdge`, in the popover's own
  // window (on screen, not key). Nothing happens when `view` is in no window or there is no
  // content; a shown popover stays where it is.
  void show(Rect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge);
  bool isShown() const;
  // Takes the popover off screen; nothing when it is not shown.
  void close();

  // Where it was last shown.
  std::shared_ptr<View> positioningView() const;
  Rect positioningRect() const;
  RectEdge preferredEdge() const;
  // The popover's window while shown, else null.
  std::shared_ptr<Window> window() const;

 private:
  Popover() = default;

  Behavior behavior_ = Behavior::applicationDefined;
  std::shared_ptr<ViewController> contentViewController_;
  std::shared_ptr<Window> window_;
  std::weak_ptr<View> positioningView_;
  Rect positioningRect_;
  RectEdge preferredEdge_ = RectEdge::minY;
};

}  // namespace platform::macos
