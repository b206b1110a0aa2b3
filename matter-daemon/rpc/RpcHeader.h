#pragma once
// The in-memory header of one message: what the manager gives each method handler (already set
// up as the header of the answer) and what every outgoing envelope is built from.

#include <cstdint>
#include <string_view>

namespace rpc {

// The envelope's message types.
enum class MessageType : std::uint32_t {
  unspecified = 0,
  request = 1,
  response = 2,
  indication = 3,
};

// "unspecified", "request", "response", "indication", or "unknown" for any other value.
std::string_view messageTypeName(std::uint32_t type);

struct RpcHeader {
  std::uint32_t messageId = 0;
  std::uint32_t serviceId = 0;
  std::uint16_t methodId = 0;
  // A MessageType value; held as read from the wire, so it may be any number.
  std::uint32_t type = 0;
};

}  // namespace rpc
