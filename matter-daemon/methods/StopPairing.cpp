// Method 12: stop a pairing.
// Its handler is not built yet: the request is answered as not implemented.

#include "matter-daemon/NorvoMatterService.h"

namespace matterd {

rpc::RpcResult NorvoMatterService::handleStopPairing(std::span<const std::uint8_t>,
                                                     const rpc::RpcHeader& header) {
  return respondNotImplemented(header);
}

}  // namespace matterd
