/*
 * Serves the defaults from a single map, taking the mutex for the whole of each operation and
 * handing values out as copies, so no caller holds a reference into the map after the lock is
 * released.
 */
#include "platform/macos/foundation/InMemoryUserDefaults.h"

namespace platform::macos {

std::optional<PropertyValue> InMemoryUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void InMemoryUserDefaults::setObject(std::string_view key, PropertyValue value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryUserDefaults::removeObject(std::string_view key) {
  std::lock_guard lock(mutex_);
  // Found by view first and erased by iterator, which needs no temporary string for the key; an
  // absent key is ignored.
  if (const auto found = values_.find(key); found != values_.end()) values_.erase(found);
}

std::map<std::string, PropertyValue> InMemoryUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return {values_.begin(), values_.end()};
}

}  // namespace platform::macos
