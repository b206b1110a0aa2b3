#pragma once
// Building and reading the TLV structures of command fields: members under context tags that are
// unsigned numbers, booleans, byte strings or text.
//
// Plain values and functions; safe from any thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

#include "platform/matter/network/ip/MessageHeader.h"

namespace matter::ip {

struct Field {
  uint8_t tag;
  std::variant<uint64_t, bool, Bytes, std::string> value;
};

// The structure of `members`, under the anonymous tag.
Bytes commandFields(std::initializer_list<Field> members);
// The byte string member `tag` of a structure; nullopt when absent or of another type.
std::optional<Bytes> bytesMember(std::span<const uint8_t> structure, uint8_t tag);
// The unsigned member `tag` of a structure; nullopt when absent or of another type.
std::optional<uint64_t> unsignedMember(std::span<const uint8_t> structure, uint8_t tag);

}  // namespace matter::ip
