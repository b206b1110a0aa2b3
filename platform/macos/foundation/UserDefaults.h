#pragma once
// Stand-in for the platform's user defaults: one domain of typed key-value settings. The typed
// readers follow the platform's rules (a missing or mismatched value reads as absent or false).
// `standard()` is the application's own domain, stored as a file (see FileUserDefaults.h).
//
// Thread safety: every implementation is safe for concurrent use from any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/macos/foundation/PropertyValue.h"

namespace platform::macos {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  // The application's defaults: the domain named by the main bundle's identifier, in the folder
  // FileUserDefaults::defaultsFolder() gives (in memory only when no home folder is known).
  // Built on first use from the environment of that moment, then shared for the life of the
  // process.
  static UserDefaults& standard();

  // The stored value of `key`, or nullopt when the key is absent or the store is unreadable.
  virtual std::optional<PropertyValue> objectForKey(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing any value. Throws FoundationError when it cannot be
  // stored; the domain is then unchanged.
  virtual void setObject(std::string_view key, PropertyValue value) = 0;
  // Removes `key`; nothing happens when it is absent. Throws FoundationError like setObject.
  virtual void removeObject(std::string_view key) = 0;
  // Every key with a usable value.
  virtual std::map<std::string, PropertyValue> dictionaryRepresentation() const = 0;

  // The value when it is data; nullopt for a missing key or any other type.
  std::optional<Data> dataForKey(std::string_view key) const;
  // The value when it is a string; nullopt for a missing key or any other type.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // A boolean as stored; a number is true when not zero; a string is true when it reads "yes" or
  // "true" (any case) or a non-zero integer; everything else, including a missing key, is false.
  bool boolForKey(std::string_view key) const;
  // setObject with a boolean.
  void setBool(std::string_view key, bool value) { setObject(key, value); }
};

}  // namespace platform::macos
