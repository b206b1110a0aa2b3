/*
 * Matches answers to waiting callbacks through a list kept newest first, so a search from the
 * front meets the latest entry for an id.
 */
#include "matter-daemon/rpc/ResponseHandler.h"

#include <algorithm>

#include "matter-daemon/rpc/Log.h"

namespace rpc {

RpcResult ResponseHandler::add(std::uint32_t messageId, Callback callback) {
  entries_.push_front({messageId, std::move(callback)});
  return result::ok;
}

RpcResult ResponseHandler::handle(std::uint32_t messageId, std::span<const std::uint8_t> payload) {
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.messageId == messageId; });
  if (entry != entries_.end()) {
    // A copy, so that a callback may add or remove entries, its own among them.
    const Callback callback = entry->callback;
    const RpcResult outcome = callback(payload);
    // A declining callback ends the search: older entries for the same id are not tried.
    if (outcome != result::noResponseHandler) {
      // Removal goes by id, not through `entry`, which the callback may have invalidated by
      // removing entries.
      remove(messageId);
      return outcome;
    }
  }
  logError("ResponseHandler", "No handler found for messageId %u", messageId);
  return result::noResponseHandler;
}

void ResponseHandler::remove(std::uint32_t messageId) {
  entries_.remove_if([&](const Entry& e) { return e.messageId == messageId; });
}

void ResponseHandler::clear() { entries_.clear(); }

}  // namespace rpc
