/*
 * Looks up a dictionary entry by scanning the pairs in order, so the first of two equal keys wins.
 */
#include "platform/macos/systemconfiguration/DynamicStoreValue.h"

namespace platform::macos {

const DynamicStoreValue* DynamicStoreValue::find(std::string_view key) const {
  const DynamicStoreDictionary* entries = dictionary();
  if (!entries) return nullptr;
  for (const auto& [name, entry] : *entries) {
    if (name == key) return &entry;
  }
  return nullptr;
}

}  // namespace platform::macos
