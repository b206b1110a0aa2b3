/*
 * Connects named store objects to one process-wide backend and carries its changes to a callout on
 * the user's run loop. A store takes the current backend when it is created and keeps it, so
 * swapping the backend later affects only new stores. Changes arrive on the backend's thread,
 * where the source filters them by the store's keys and patterns and posts the remainder as one
 * task. That task checks again that the source is still added before it runs the callout.
 */
#include "platform/macos/systemconfiguration/SCDynamicStore.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "platform/macos/systemconfiguration/RtnetlinkDynamicStore.h"

namespace platform::macos {

namespace {

// An installed backend takes precedence over the live one, which is built on first need and then
// kept.
struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<DynamicStoreBackend> installed;  // Protected by mutex
  std::shared_ptr<DynamicStoreBackend> live;       // Protected by mutex
};

BackendSlot& backendSlot() {
  static BackendSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<DynamicStoreBackend> currentDynamicStoreBackend() {
  BackendSlot& slot = backendSlot();
  std::lock_guard lock(slot.mutex);
  if (slot.installed) return slot.installed;
  if (!slot.live) {
    try {
      // Built under the lock, so concurrent first callers share one object. A failure leaves the
      // slot empty, and the next call tries again.
      slot.live = std::make_shared<RtnetlinkDynamicStore>();
    } catch (const std::system_error&) {
      return nullptr;  // no rtnetlink here: store objects cannot be created
    }
  }
  return slot.live;
}

std::shared_ptr<DynamicStoreBackend> setDynamicStoreBackend(std::shared_ptr<DynamicStoreBackend> backend) {
  BackendSlot& slot = backendSlot();
  std::lock_guard lock(slot.mutex);
  // The swap leaves the previous backend in the parameter, to be returned so that the caller can
  // restore it. Installing null makes the live backend current again.
  std::swap(slot.installed, backend);
  return backend;
}

SCDynamicStore::SCDynamicStore(std::string name, Callout callout, void* context,
                               std::shared_ptr<DynamicStoreBackend> backend)
    : name_(std::move(name)), callout_(std::move(callout)), context_(context), backend_(std::move(backend)) {}

std::shared_ptr<SCDynamicStore> SCDynamicStore::create(std::string name, Callout callout, void* context) {
  std::shared_ptr<DynamicStoreBackend> backend = currentDynamicStoreBackend();
  if (!backend || !backend->allowsStoreCreation()) return nullptr;
  return std::make_shared<SCDynamicStore>(std::move(name), std::move(callout), context, std::move(backend));
}

std::optional<DynamicStoreValue> SCDynamicStore::copyValue(const std::string& key) const {
  return backend_->copyValue(key);
}

bool SCDynamicStore::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
  // Patterns compile into a local vector before the lock is taken, so a bad one leaves the old
  // filters whole, and isWatched on the backend's thread never waits for a compilation.
  std::vector<std::regex> compiled;
  try {
    for (const std::string& pattern : patterns) {
      compiled.emplace_back(pattern, std::regex::extended | std::regex::nosubs);
    }
  } catch (const std::regex_error&) {
    return false;
  }
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
  patterns_ = std::move(compiled);
  return true;
}

bool SCDynamicStore::isWatched(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return true;
  return std::any_of(patterns_.begin(), patterns_.end(),
                     [&key](const std::regex& pattern) { return std::regex_match(key, pattern); });
}

std::shared_ptr<RunLoopSource> SCDynamicStore::createRunLoopSource(int /*order*/) {
  if (!backend_->allowsRunLoopSourceCreation()) return nullptr;
  // shared_from_this requires that a shared_ptr owns the store, as create() arranges. The source
  // then keeps the store alive.
  return std::make_shared<RunLoopSource>(shared_from_this());
}

// Ends the watch first, while the store and run loop that deliver() uses still exist.
RunLoopSource::~RunLoopSource() { watch_.reset(); }

void RunLoopSource::addToRunLoop(boost::asio::any_io_executor runLoop) {
  if (added_) return;
  // The run loop and the flag are set before the watch starts, because deliver() may run on
  // another thread at once and drops its batch when either is missing.
  runLoop_ = std::move(runLoop);
  added_ = true;
  // The watch is owned here and joined before this object goes, so `this` outlives every call.
  watch_ = store_->backend_->watch([this](const std::vector<std::string>& keys) { deliver(keys); });
}

void RunLoopSource::removeFromRunLoop() {
  if (!added_) return;
  added_ = false;
  // runLoop_ is cleared only after the watch has ended, since a delivery in progress may still
  // read it.
  watch_.reset();
  runLoop_.reset();
}

// On the backend's thread: keeps the keys this store watches and posts one callout for them.
void RunLoopSource::deliver(std::vector<std::string> keys) {
  std::erase_if(keys, [this](const std::string& key) { return !store_->isWatched(key); });
  if (keys.empty() || !added_ || !runLoop_) return;
  // Posting never runs the task inline, so the callout stays off the backend's thread, and a
  // callout may itself remove the source without that thread waiting for it. The weak pointer
  // keeps a queued task from prolonging the source's life.
  boost::asio::post(*runLoop_, [weak = weak_from_this(), keys = std::move(keys)] {
    auto source = weak.lock();
    // Drops a batch that was queued before the source was removed or destroyed.
    if (!source || !source->added_) return;
    SCDynamicStore& store = *source->store_;
    if (store.callout_) store.callout_(store, keys, store.context_);
  });
}

}  // namespace platform::macos
