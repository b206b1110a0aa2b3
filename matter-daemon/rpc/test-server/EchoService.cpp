#include "matter-daemon/rpc/test-server/EchoService.h"

#include "matter-daemon/rpc/Manager.h"

namespace rpc::testserver {

EchoService::EchoService() : Service(kServiceId) {
  registerMethod(kEchoMethodId, &EchoService::handleEcho);
}

RpcResult EchoService::init() { return result::ok; }

RpcResult EchoService::handleEcho(std::span<const std::uint8_t> payload, const RpcHeader& header) {
  // A failed send is logged by the manager; the request has been handled either way.
  manager()->sendBytes(header, payload);
  return result::ok;
}

}  // namespace rpc::testserver
