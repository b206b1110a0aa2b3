#pragma once
// The JSON form of a PropertyValue, shared by the defaults files and the bundle's information
// file. Written values are tagged with their type, one member naming it:
//   {"bool": true}  {"integer": 3}  {"real": 1.5}  {"string": "en0"}  {"data": "021122334455"}
// so data and strings stay apart. Plain JSON scalars (true, 3, 1.5, "en0") are read too, for
// files written by hand. Pure functions; safe for concurrent use.

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/macos/foundation/PropertyValue.h"

namespace platform::macos {

// The tagged form of `value`.
nlohmann::json propertyValueToJson(const PropertyValue& value);

// The value of a tagged or plain JSON entry; nullopt for anything else (arrays, objects of
// another shape, null, data that is not hexadecimal, integers beyond 64 bits).
std::optional<PropertyValue> propertyValueFromJson(const nlohmann::json& entry);

}  // namespace platform::macos
