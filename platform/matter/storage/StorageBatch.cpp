/*
 * Collects changes in call order, each owning a copy of its key and value.
 */
#include "platform/matter/storage/StorageBatch.h"

#include <openssl/crypto.h>

namespace matter {

StorageBatch::~StorageBatch() {
  for (Change& change : changes_) {
    // A plain memset just before the memory is freed could be optimised away; OPENSSL_cleanse is
    // not.
    if (change.value) OPENSSL_cleanse(change.value->data(), change.value->size());
  }
}

void StorageBatch::set(std::string_view key, std::span<const uint8_t> value) {
  changes_.push_back({std::string(key), std::vector<uint8_t>(value.begin(), value.end())});
}

void StorageBatch::remove(std::string_view key) { changes_.push_back({std::string(key), std::nullopt}); }

}  // namespace matter
