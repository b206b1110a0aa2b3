#pragma once

// A set of changes to a persistent storage that belong together: committed as one by
// PersistentStorageDelegate::syncCommit, so that after it (or after a crash during it) either
// every change holds or none does.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace matter {

// The changes in the order they were added; a later change of a key overrides an earlier one.
// Values may be secrets (keys, certificates): they are wiped when the batch goes and never
// logged. Not thread-safe: one owner at a time.
class StorageBatch {
 public:
  struct Change {
    std::string key;
    std::optional<std::vector<uint8_t>> value;  // nullopt: the key is removed
  };

  StorageBatch() = default;
  StorageBatch(const StorageBatch&) = delete;
  StorageBatch& operator=(const StorageBatch&) = delete;
  ~StorageBatch();

  // Stores `value` under `key` when the batch is committed.
  void set(std::string_view key, std::span<const uint8_t> value);
  // Removes `key` when the batch is committed; a key that is missing by then is no error.
  void remove(std::string_view key);

  const std::vector<Change>& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }

 private:
  std::vector<Change> changes_;
};

}  // namespace matter
