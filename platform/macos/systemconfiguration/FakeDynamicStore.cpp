/*
 * Keeps values in memory and passes change batches to the registered watches, all under one mutex.
 * A change is stored first and announced after, so a reader woken by it finds the new value.
 * Handlers run on the sender's thread with the mutex held, so they must not call back into this
 * store or destroy a watch.
 */
#include "platform/macos/systemconfiguration/FakeDynamicStore.h"

#include <algorithm>

namespace platform::macos {

class FakeDynamicStore::Watch final : public DynamicStoreWatch {
 public:
  Watch(std::shared_ptr<FakeDynamicStore> owner, ChangeHandler handler)
      : handler(std::move(handler)), owner_(std::move(owner)) {
    std::lock_guard lock(owner_->mutex_);
    owner_->watches_.push_back(this);
  }
  // Unregisters under the owner's lock, so a batch being sent finishes first.
  ~Watch() override {
    std::lock_guard lock(owner_->mutex_);
    std::erase(owner_->watches_, this);
  }

  const ChangeHandler handler;

 private:
  std::shared_ptr<FakeDynamicStore> owner_;
};

void FakeDynamicStore::setValue(const std::string& key, std::optional<DynamicStoreValue> value) {
  {
    std::lock_guard lock(mutex_);
    if (value) {
      values_[key] = std::move(*value);
    } else {
      values_.erase(key);
    }
  }
  // Called after the block above has released the mutex, because sendChange takes it again and it
  // is not recursive.
  sendChange({key});
}

void FakeDynamicStore::setLinkActive(const std::string& name, bool active) {
  setValue("State:/Network/Interface/" + name + "/Link",
           DynamicStoreValue{DynamicStoreDictionary{{std::string(kSCPropNetLinkActive), DynamicStoreValue{active}}}});
}

void FakeDynamicStore::sendChange(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  for (Watch* watch : watches_) watch->handler(keys);
}

int FakeDynamicStore::watchCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(watches_.size());
}

int FakeDynamicStore::storesCreated() const {
  std::lock_guard lock(mutex_);
  return storesCreated_;
}

std::optional<DynamicStoreValue> FakeDynamicStore::copyValue(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::unique_ptr<DynamicStoreWatch> FakeDynamicStore::watch(ChangeHandler handler) {
  // The watch shares ownership of the store, so the store must itself be held by a shared_ptr;
  // otherwise shared_from_this throws.
  return std::make_unique<Watch>(shared_from_this(), std::move(handler));
}

bool FakeDynamicStore::allowsStoreCreation() {
  std::lock_guard lock(mutex_);
  // Reading the switch also clears it, so one refusal is followed by success. A refused store is
  // not counted.
  if (std::exchange(failStore_, false)) return false;
  ++storesCreated_;
  return true;
}

bool FakeDynamicStore::allowsRunLoopSourceCreation() {
  std::lock_guard lock(mutex_);
  return !std::exchange(failSource_, false);
}

}  // namespace platform::macos
