/*
 * Maps raw wire message types to fixed names for display.
 */
#include "matter-daemon/rpc/RpcHeader.h"

namespace rpc {

std::string_view messageTypeName(std::uint32_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::unspecified:
      return "unspecified";
    case MessageType::request:
      return "request";
    case MessageType::response:
      return "response";
    case MessageType::indication:
      return "indication";
  }
  // Reached by numbers outside the enum: 7 matches no case.
  return "unknown";
}

}  // namespace rpc
