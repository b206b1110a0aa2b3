#pragma once
// A view controller: owns one view, built on first use by loadView().
//
// Thread safety: main thread only.

#include <memory>

#include "platform/macos/appkit/View.h"

namespace platform::macos {

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController() = default;
  virtual ~ViewController() = default;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The controller's view, loading it with loadView() on first use.
  std::shared_ptr<View> view();
  void setView(std::shared_ptr<View> view);
  bool isViewLoaded() const;

 protected:
  // Builds the view and hands it to setView(). The base sets an empty view.
  virtual void loadView();

 private:
  std::shared_ptr<View> view_;
};

}  // namespace platform::macos
