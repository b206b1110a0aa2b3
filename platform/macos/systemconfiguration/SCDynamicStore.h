#pragma once
// Stand-in for SystemConfiguration's dynamic store: named store objects that read values by key
// and, once their run-loop source is on a run loop, report batches of changed keys that match
// their notification keys or patterns. Values and changes come from the process's current
// DynamicStoreBackend (rtnetlink, or a test's fake).
//
// Thread safety: a store object may be read from any thread; its run-loop source is added and
// removed on the thread of the run loop it serves, and its callout runs there.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/macos/systemconfiguration/DynamicStoreBackend.h"
#include "platform/macos/systemconfiguration/DynamicStoreValue.h"

namespace platform::macos {

class SCDynamicStore;

// A store object's source for a run loop. While added, each batch of matching changed keys runs
// the store's callout once, as a task on that run loop. Removal is final for the batches not yet
// delivered: none of them reaches the callout afterwards.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
 public:
  explicit RunLoopSource(std::shared_ptr<SCDynamicStore> store) : store_(std::move(store)) {}
  ~RunLoopSource();
  RunLoopSource(const RunLoopSource&) = delete;
  RunLoopSource& operator=(const RunLoopSource&) = delete;

  // Adds the source to `runLoop` (in the common modes: there is one mode here). Adding a source
  // that is already on a run loop does nothing.
  void addToRunLoop(boost::asio::any_io_executor runLoop);
  // Takes the source off its run loop; does nothing when it is not on one. Waits for a delivery
  // in progress on the backend's thread, so nothing is posted afterwards.
  void removeFromRunLoop();
  bool isOnRunLoop() const { return added_; }

 private:
  void deliver(std::vector<std::string> keys);

  std::shared_ptr<SCDynamicStore> store_;
  std::optional<boost::asio::any_io_executor> runLoop_;
  std::unique_ptr<DynamicStoreWatch> watch_;
  std::atomic<bool> added_{false};
};

class SCDynamicStore : public std::enable_shared_from_this<SCDynamicStore> {
 public:
  // Called on the run loop with the store, the batch of changed keys and the creator's context.
  using Callout =
      std::function<void(SCDynamicStore& store, const std::vector<std::string>& changedKeys, void* context)>;

  // Creates a store object named `name`. Returns null when the store cannot be reached (no
  // backend, or the backend refuses).
  static std::shared_ptr<SCDynamicStore> create(std::string name, Callout callout = {},
                                                void* context = nullptr);

  const std::string& name() const { return name_; }

  // The value under `key`, or nothing.
  std::optional<DynamicStoreValue> copyValue(const std::string& key) const;

  // Replaces the keys (exact) and patterns (POSIX extended regular expressions matched against
  // the whole key) that decide which changes reach the callout. Returns false and changes
  // nothing when a pattern does not compile.
  bool setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns);

  // The store object's run-loop source, not yet on any run loop; `order` is accepted for the
  // platform's signature and has no effect with one source. Null when the backend refuses.
  std::shared_ptr<RunLoopSource> createRunLoopSource(int order);

  // Whether a change of `key` is one this store object reports.
  bool isWatched(const std::string& key) const;

  SCDynamicStore(std::string name, Callout callout, void* context,
                 std::shared_ptr<DynamicStoreBackend> backend);

 private:
  friend class RunLoopSource;

  const std::string name_;
  const Callout callout_;
  void* const context_;
  const std::shared_ptr<DynamicStoreBackend> backend_;

  mutable std::mutex mutex_;
  std::vector<std::string> keys_;     // Protected by mutex_
  std::vector<std::regex> patterns_;  // Protected by mutex_
};

}  // namespace platform::macos
