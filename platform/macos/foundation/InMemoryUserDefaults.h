#pragma once
// User defaults held only in memory, for tests and for a process without a home folder: the
// same typed readers over a map that starts empty and is gone with the object.
//
// Thread safety: safe for concurrent use (one mutex guards the map).

#include <mutex>

#include "platform/macos/foundation/UserDefaults.h"

namespace platform::macos {

class InMemoryUserDefaults final : public UserDefaults {
 public:
  std::optional<PropertyValue> objectForKey(std::string_view key) const override;
  // Never throws.
  void setObject(std::string_view key, PropertyValue value) override;
  // Never throws.
  void removeObject(std::string_view key) override;
  std::map<std::string, PropertyValue> dictionaryRepresentation() const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PropertyValue, std::less<>> values_;  // Protected by mutex_.
};

}  // namespace platform::macos
