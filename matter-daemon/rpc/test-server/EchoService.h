#pragma once
// The test server's service (id 2): method 1 answers with its request payload unchanged, so the
// RPC library can be exercised over its real socket without any service of the daemon.
//
// Thread safety: only on the manager's thread.

#include <cstdint>
#include <span>

#include "matter-daemon/rpc/Service.h"

namespace rpc::testserver {

class EchoService final : public Service<EchoService, 1> {
 public:
  static constexpr std::uint32_t kServiceId = 2;
  static constexpr std::uint16_t kEchoMethodId = 1;

  EchoService();

  // Always ready.
  RpcResult init() override;

 private:
  // Answers `payload` back with the request's message id. Always takes the request.
  RpcResult handleEcho(std::span<const std::uint8_t> payload, const RpcHeader& header);
};

}  // namespace rpc::testserver
