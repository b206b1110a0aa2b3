#pragma once
// A dynamic-store backend for tests: values set by the test, change batches sent by the test,
// and switches that make the next store object or run-loop source fail.
//
// Thread safety: safe for concurrent use; handlers are called on the thread that sends a change.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/macos/systemconfiguration/DynamicStoreBackend.h"

namespace platform::macos {

class FakeDynamicStore final : public DynamicStoreBackend,
                               public std::enable_shared_from_this<FakeDynamicStore> {
 public:
  // Sets (or, with nothing, removes) the value under `key` and reports the key as changed.
  void setValue(const std::string& key, std::optional<DynamicStoreValue> value);
  // Sets the link entry of interface `name`: "State:/Network/Interface/<name>/Link" holding
  // {kSCPropNetLinkActive: active}; reports the key as changed.
  void setLinkActive(const std::string& name, bool active);
  // Sends one batch of changed keys to every watch.
  void sendChange(const std::vector<std::string>& keys);

  void failNextStoreCreation() { failStore_ = true; }
  void failNextRunLoopSource() { failSource_ = true; }
  // Subscriptions alive now.
  int watchCount() const;
  // Store objects created so far.
  int storesCreated() const;

  std::optional<DynamicStoreValue> copyValue(const std::string& key) override;
  std::unique_ptr<DynamicStoreWatch> watch(ChangeHandler handler) override;
  bool allowsStoreCreation() override;
  bool allowsRunLoopSourceCreation() override;

 private:
  class Watch;

  mutable std::mutex mutex_;
  std::map<std::string, DynamicStoreValue> values_;  // Protected by mutex_
  std::vector<Watch*> watches_;                   // Protected by mutex_
  bool failStore_ = false;                        // Protected by mutex_
  bool failSource_ = false;                       // Protected by mutex_
  int storesCreated_ = 0;                         // Protected by mutex_
};

// Installs a backend for the lifetime of this object and restores the previous one after.
class ScopedDynamicStoreBackend {
 public:
  explicit ScopedDynamicStoreBackend(std::shared_ptr<DynamicStoreBackend> backend)
      : previous_(setDynamicStoreBackend(std::move(backend))) {}
  ~ScopedDynamicStoreBackend() { setDynamicStoreBackend(std::move(previous_)); }
  ScopedDynamicStoreBackend(const ScopedDynamicStoreBackend&) = delete;
  ScopedDynamicStoreBackend& operator=(const ScopedDynamicStoreBackend&) = delete;

 private:
  std::shared_ptr<DynamicStoreBackend> previous_;
};

}  // namespace platform::macos
