// Method 19: the peer's attestation verdict.
// Its handler is not built yet: the request is answered as not implemented.

#include "matter-daemon/NorvoMatterService.h"

namespace matterd {

rpc::RpcResult NorvoMatterService::handleAttestationVerdict(std::span<const std::uint8_t>,
                                                            const rpc::RpcHeader& header) {
  return respondNotImplemented(header);
}

}  // namespace matterd
