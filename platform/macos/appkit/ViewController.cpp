/*
 * Builds a controller's view on the first call of view() and returns that same view until
 * setView() replaces it.
 */
#include "platform/macos/appkit/ViewController.h"

#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {

std::shared_ptr<View> ViewController::view() {
  NORVO_ASSERT_MAIN_THREAD();
  if (!view_) {
    loadView();
    assert(view_ && "loadView must set a view");
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  NORVO_ASSERT_MAIN_THREAD();
  view_ = std::move(view);
}

// Tests the pointer directly, because asking view() would load the view.
bool ViewController::isViewLoaded() const {
  NORVO_ASSERT_MAIN_THREAD();
  return view_ != nullptr;
}

void ViewController::loadView() { setView(View::create()); }

}  // namespace platform::macos
