#pragma once
// The registry of answers awaited for requests that this side sent: each entry waits for one
// message id and is called with the answer's payload.
//
// Thread safety: only on the manager's thread.

#include <cstdint>
#include <forward_list>
#include <functional>
#include <span>

#include "matter-daemon/rpc/RpcResult.h"

namespace rpc {

class ResponseHandler {
 public:
  // Called with the answer's payload (valid for the call only). Returns the handling result;
  // 8 (result::noResponseHandler) declines the answer and keeps the entry.
  using Callback = std::function<RpcResult(std::span<const std::uint8_t> payload)>;

  // Awaits the answer to `messageId`; a newer entry is consulted before older ones. Returns 0.
  RpcResult add(std::uint32_t messageId, Callback callback);

  // Hands the answer to the newest entry for `messageId`. A result other than 8 removes every
  // entry for the id and is returned. No entry, or a declining one: logged, returns 8.
  RpcResult handle(std::uint32_t messageId, std::span<const std::uint8_t> payload);

  // Drops every entry for `messageId`.
  void remove(std::uint32_t messageId);

  // Drops every entry.
  void clear();

 private:
  struct Entry {
    std::uint32_t messageId;
    Callback callback;
  };
  std::forward_list<Entry> entries_;
};

}  // namespace rpc
