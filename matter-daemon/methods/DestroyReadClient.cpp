// Method 18: destroy read clients.
// Its handler is not built yet: the request is answered as not implemented.

#include "matter-daemon/NorvoMatterService.h"

namespace matterd {

rpc::RpcResult NorvoMatterService::handleDestroyReadClient(std::span<const std::uint8_t>,
                                                           const rpc::RpcHeader& header) {
  return respondNotImplemented(header);
}

}  // namespace matterd
