/*
 * Maps property values to one-member JSON objects whose key names the type, and back. Reading
 * branches on the entry's shape: an object goes to taggedValue, where tag and JSON type must
 * agree, and anything else to plainScalar, which takes the type from the JSON itself. A mismatch
 * gives nullopt rather than an exception.
 */
#include "platform/macos/foundation/PropertyValueJson.h"

#include <limits>

namespace platform::macos {

namespace {

std::optional<PropertyValue> plainScalar(const nlohmann::json& entry) {
  switch (entry.type()) {
    case nlohmann::json::value_t::boolean:
      return PropertyValue(entry.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return PropertyValue(entry.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto value = entry.get<std::uint64_t>();
      // The parser stores non-negative integers as unsigned, so values above the signed range
      // arrive here: 9223372036854775807 is accepted, 9223372036854775808 is refused rather than
      // wrapped to a negative number.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return PropertyValue(static_cast<std::int64_t>(value));
    }
    case nlohmann::json::value_t::number_float:
      return PropertyValue(entry.get<double>());
    case nlohmann::json::value_t::string:
      return PropertyValue(entry.get<std::string>());
    default:
      return std::nullopt;
  }
}

std::optional<PropertyValue> taggedValue(const std::string& tag, const nlohmann::json& value) {
  if (tag == "bool" && value.is_boolean()) return PropertyValue(value.get<bool>());
  // is_number_integer holds for signed and unsigned numbers alike, so plainScalar does the
  // conversion with its range check.
  if (tag == "integer" && value.is_number_integer()) return plainScalar(value);
  // Any number is accepted, so a hand-written {"real": 3} gives 3.0, whereas a plain 3 would
  // become an integer.
  if (tag == "real" && value.is_number()) return PropertyValue(value.get<double>());
  if (tag == "string" && value.is_string()) return PropertyValue(value.get<std::string>());
  if (tag == "data" && value.is_string()) {
    if (auto data = dataFromHex(value.get_ref<const std::string&>())) return PropertyValue(std::move(*data));
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json propertyValueToJson(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        // The nested braces make an object with one member, not an array, because the inner pair
        // starts with a string.
        if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
        else if constexpr (std::is_same_v<T, std::int64_t>) return {{"integer", v}};
        else if constexpr (std::is_same_v<T, double>) return {{"real", v}};
        else if constexpr (std::is_same_v<T, std::string>) return {{"string", v}};
        else return {{"data", hexString(v)}};
      },
      value);
}

std::optional<PropertyValue> propertyValueFromJson(const nlohmann::json& entry) {
  if (entry.is_object()) {
    // Also turns away the empty object, whose begin() must not be dereferenced below.
    if (entry.size() != 1) return std::nullopt;
    return taggedValue(entry.begin().key(), entry.begin().value());
  }
  return plainScalar(entry);
}

}  // namespace platform::macos
