/*
 * Connects a declarative view to the window that shows it. A state change goes from invalidate
 * through the callback installed by HostingView to the EventLog, where observers can pick it up
 * and ask for the body again. In the other direction, the host passes appearing and disappearing
 * on to the view.
 */
#include "platform/macos/appkit/HostingController.h"

#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/Window.h"

namespace platform::macos {

void DeclarativeView::invalidate() {
  NORVO_ASSERT_MAIN_THREAD();
  ++revision_;
  if (onInvalidate_) onInvalidate_();
}

std::shared_ptr<HostingView> HostingView::create(std::shared_ptr<DeclarativeView> rootView) {
  NORVO_ASSERT_MAIN_THREAD();
  assert(rootView);
  // The constructor is private, which std::make_shared cannot reach, so the object is created with
  // new.
  std::shared_ptr<HostingView> view(new HostingView(std::move(rootView)));
  return view;
}

HostingView::HostingView(std::shared_ptr<DeclarativeView> rootView) : rootView_(std::move(rootView)) {
  assert(!rootView_->onInvalidate_ && "a declarative view has one host at a time");
  // The callback holds a plain this pointer, so the destructor must clear it: the view is shared
  // and may outlive its host.
  rootView_->onInvalidate_ = [this] { rootViewChanged(); };
}

HostingView::~HostingView() {
  rootView_->onInvalidate_ = nullptr;
  // A host destroyed while showing still gives the view the disappear() that matches its appear().
  if (appeared_) rootView_->disappear();
}

const std::shared_ptr<DeclarativeView>& HostingView::rootView() const {
  NORVO_ASSERT_MAIN_THREAD();
  return rootView_;
}

ui::Node HostingView::body() const {
  NORVO_ASSERT_MAIN_THREAD();
  return rootView_->body();
}

void HostingView::viewDidAppear() {
  NORVO_ASSERT_MAIN_THREAD();
  // The flag lets repeated calls through once, so appear() and disappear() strictly alternate.
  if (appeared_) return;
  appeared_ = true;
  rootView_->appear();
}

void HostingView::viewDidDisappear() {
  NORVO_ASSERT_MAIN_THREAD();
  if (!appeared_) return;
  appeared_ = false;
  rootView_->disappear();
}

void HostingView::rootViewChanged() {
  // A change without a visible window is not logged. Nothing is lost by that, as body() asks the
  // root view afresh on each call.
  const std::shared_ptr<Window> host = window();
  if (host && host->isVisible()) {
    EventLog::shared().record({AppKitEventKind::windowContentChanged, host->title(), host});
  }
}

HostingController::HostingController(std::shared_ptr<DeclarativeView> rootView) : rootView_(std::move(rootView)) {}

const std::shared_ptr<DeclarativeView>& HostingController::rootView() const {
  NORVO_ASSERT_MAIN_THREAD();
  return rootView_;
}

void HostingController::loadView() { setView(HostingView::create(rootView_)); }

}  // namespace platform::macos
