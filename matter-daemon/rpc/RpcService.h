#pragma once
// What the manager needs of a service: initialisation, its id, and the dispatch of one method.
//
// Thread safety: init, setManager and handle are called on the manager's thread.

#include <cstdint>
#include <span>

#include "matter-daemon/rpc/RpcHeader.h"
#include "matter-daemon/rpc/RpcResult.h"

namespace rpc {

class Manager;

class RpcService {
 public:
  virtual ~RpcService() = default;

  // Prepares the service before it is registered. Returns 0 when it is ready; any other value
  // keeps it out of the manager's table.
  virtual RpcResult init() = 0;

  // Handles one request or indication for `methodId`; `payload` is valid for the call only and
  // `header` is already the header of the answer. Returns 0 when the request was taken (the
  // service answers itself, now or later, from any thread), otherwise an RPC-layer error code
  // that the manager answers with.
  virtual RpcResult handle(std::uint16_t methodId, std::span<const std::uint8_t> payload,
                           const RpcHeader& header) = 0;

  virtual std::uint32_t getId() const = 0;

  // Called once by the manager that registers the service, before any handle.
  virtual void setManager(Manager& manager) = 0;
};

}  // namespace rpc
