#pragma once
// The protocol's open enums: a generated enum names only some of the values its field carries
// (commissioning stages, transport types, attestation results, download protocols, ICD client
// types), and in C++ a load or store of any other value through the enum type is undefined.
// These read and write such a field through its bytes as the integer it is on the wire, so every
// value travels unchanged. Safe from any thread; the field belongs to the caller.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace matterd {

template <typename Enum>
concept OpenEnumField = std::is_enum_v<Enum> && sizeof(Enum) == sizeof(std::int32_t);

// The value held in `field`, whether the enum names it or not.
template <OpenEnumField Enum>
std::int32_t openEnumValue(const Enum& field) {
  std::int32_t value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// Stores `value` in `field`, whether the enum names it or not.
template <OpenEnumField Enum>
void setOpenEnum(Enum& field, std::int32_t value) {
  std::memcpy(&field, &value, sizeof value);
}

}  // namespace matterd
