// Method 3: unpair a device.
// Its handler is not built yet: the request is answered as not implemented.

#include "matter-daemon/NorvoMatterService.h"

namespace matterd {

rpc::RpcResult NorvoMatterService::handleUnpairDevice(std::span<const std::uint8_t>,
                                                      const rpc::RpcHeader& header) {
  return respondNotImplemented(header);
}

}  // namespace matterd
