#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/storage/StorageBatch.h"

namespace matter {

// Key-value storage for the stack's persistent state. Implementations are used only on the
// Matter thread unless they say otherwise.
class PersistentStorageDelegate {
 public:
  virtual ~PersistentStorageDelegate() = default;
  // Copies the value of `key` into `buffer` (capacity `size`) and sets `size` to the value's
  // length. Missing key: kPersistedStorageValueNotFound. Value longer than the buffer:
  // kBufferTooSmall, with `size` set to the value's length and the buffer filled to capacity.
  virtual Error syncGetKeyValue(std::string_view key, void* buffer, uint16_t& size) = 0;
  // Stores `size` bytes under `key`, replacing an earlier value.
  virtual Error syncSetKeyValue(std::string_view key, const void* value, uint16_t size) = 0;
  // Removes `key`. Missing key: kPersistedStorageValueNotFound.
  virtual Error syncDeleteKeyValue(std::string_view key) = 0;
  // Applies every change of `batch` as one: on success all of them hold; on failure (an invalid
  // key or value, a storage error) none does and the storage is as before. A persistent
  // implementation keeps the same promise across a crash.
  virtual Error syncCommit(const StorageBatch& batch) = 0;
  // The stored keys that begin with `prefix`, in ascending order.
  virtual std::vector<std::string> syncKeysWithPrefix(std::string_view prefix) = 0;
};

}  // namespace matter
