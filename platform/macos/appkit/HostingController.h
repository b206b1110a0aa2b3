#pragma once
// Hosting a declarative view in a window: a DeclarativeView keeps its own state and builds its
// body from it; the HostingController's view shows that body, tells the view when it appears
// (its window comes on screen) and disappears (the window closes), and redraws it each time the
// view reports a change of its state.
//
// Thread safety: main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/macos/appkit/ViewController.h"
#include "platform/macos/appkit/ui/Node.h"

namespace platform::macos {

class DeclarativeView {
 public:
  virtual ~DeclarativeView() = default;

  // The view's content for its current state.
  virtual ui::Node body() = 0;
  // The view came on screen / left the screen. Each is called once per showing.
  virtual void appear() {}
  virtual void disappear() {}

  // Reports that the view's state changed: the host redraws the body.
  void invalidate();
  // How many times the state changed.
  std::uint64_t revision() const { return revision_; }

 private:
  friend class HostingView;
  std::function<void()> onInvalidate_;  // set by the host while it hosts this view
  std::uint64_t revision_ = 0;
};

class HostingView final : public View {
 public:
  static std::shared_ptr<HostingView> create(std::shared_ptr<DeclarativeView> rootView);
  ~HostingView() override;

  const std::shared_ptr<DeclarativeView>& rootView() const;
  // The root view's body as it is now.
  ui::Node body() const;

  void viewDidAppear() override;
  void viewDidDisappear() override;

 private:
  explicit HostingView(std::shared_ptr<DeclarativeView> rootView);
  void rootViewChanged();

  std::shared_ptr<DeclarativeView> rootView_;
  bool appeared_ = false;
};

class HostingController final : public ViewController {
 public:
  explicit HostingController(std::shared_ptr<DeclarativeView> rootView);
  const std::shared_ptr<DeclarativeView>& rootView() const;

 protected:
  void loadView() override;

 private:
  std::shared_ptr<DeclarativeView> rootView_;
};

}  // namespace platform::macos
