/*
 * Finds a dictionary entry by key with a linear scan; the result points into the dictionary, not
 * to a copy.
 */
#include "systemconfiguration/PropertyValue.h"

namespace platform::macos {

const PropertyValue* PropertyValue::find(std::string_view key) const {
  const PropertyDictionary* entries = dictionary();
  if (!entries) return nullptr;
  for (const auto& [name, entry] : *entries) {
    if (name == key) return &entry;
  }
  return nullptr;
}

}  // namespace platform::macos
