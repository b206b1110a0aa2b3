#pragma once
// What the dynamic store reads from: the live system (rtnetlink) or a fake. The process has one
// current backend; tests replace it with a fake for their lifetime.
//
// Thread safety: implementations are safe for concurrent use; change handlers are called on a
// thread of the backend, one batch at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/systemconfiguration/DynamicStoreValue.h"

namespace platform::macos {

// Keeps a change subscription alive; destroying it ends the subscription, after which the
// handler is never called again (the destructor waits for a call in progress).
class DynamicStoreWatch {
 public:
  virtual ~DynamicStoreWatch() = default;
};

class DynamicStoreBackend {
 public:
  using ChangeHandler = std::function<void(const std::vector<std::string>& changedKeys)>;

  virtual ~DynamicStoreBackend() = default;

  // The value stored under `key`, or nothing.
  virtual std::optional<DynamicStoreValue> copyValue(const std::string& key) = 0;
  // Calls `handler` with each batch of keys whose values changed, until the watch is destroyed.
  // Returns null when the subscription cannot be made.
  virtual std::unique_ptr<DynamicStoreWatch> watch(ChangeHandler handler) = 0;
  // Whether the next store object may be created; the live backend always allows it, a fake
  // can refuse to test the callers' fall-backs.
  virtual bool allowsStoreCreation() { return true; }
  // Whether the next run-loop source may be created (same purpose).
  virtual bool allowsRunLoopSourceCreation() { return true; }
};

// The process's current backend: the one installed last, else a live rtnetlink backend made on
// first use in the calling thread's network namespace.
std::shared_ptr<DynamicStoreBackend> currentDynamicStoreBackend();

// Replaces the current backend (null restores the live one) and returns the previous one.
std::shared_ptr<DynamicStoreBackend> setDynamicStoreBackend(std::shared_ptr<DynamicStoreBackend>);

}  // namespace platform::macos
