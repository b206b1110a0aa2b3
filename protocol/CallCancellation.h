#pragma once
// How a call that its caller gave up, or that the server's shutdown cut off, reaches the
// operation still working on it: the operation installs what ends its work, the transport
// cancels.
//
// Thread safety: only on the service executor's thread; the transport posts cancel() there.

#include <functional>
#include <utility>

namespace protocol {

class CallCancellation {
 public:
  // Runs the installed handler, if any, once, and marks the call cancelled.
  void cancel() {
    cancelled_ = true;
    std::function<void()> handler = std::exchange(handler_, nullptr);
    if (handler) handler();
  }

  // True once cancel() has run.
  bool cancelled() const { return cancelled_; }

  // Installs `handler` in place of any earlier one; runs it at once when the call is already
  // cancelled. The handler must stay valid until clear() or until it has run.
  void onCancel(std::function<void()> handler) {
    if (cancelled_) {
      handler();
    } else {
      handler_ = std::move(handler);
    }
  }

  // Removes the installed handler without running it.
  void clear() { handler_ = nullptr; }

 private:
  bool cancelled_ = false;
  std::function<void()> handler_;
};

}  // namespace protocol
