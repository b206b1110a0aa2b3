#pragma once
// A value of the dynamic store: a boolean, an integer, a string, or a dictionary of such values
// with string keys, as the platform's property lists hold them. Plain value type.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::macos {

struct DynamicStoreValue;
using DynamicStoreDictionary = std::vector<std::pair<std::string, DynamicStoreValue>>;

struct DynamicStoreValue {
  std::variant<bool, std::int64_t, std::string, DynamicStoreDictionary> value;

  // The dictionary, or null when this value is not one.
  const DynamicStoreDictionary* dictionary() const { return std::get_if<DynamicStoreDictionary>(&value); }
  // The entry under `key` of a dictionary value; null when this is not a dictionary or has no
  // such entry.
  const DynamicStoreValue* find(std::string_view key) const;

  friend bool operator==(const DynamicStoreValue&, const DynamicStoreValue&) = default;
};

// The link dictionary's entry that tells whether the interface's link is up.
inline constexpr std::string_view kSCPropNetLinkActive = "Active";

}  // namespace platform::macos
