// Method 12: stop a pairing in progress; answered by status.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {

rpc::RpcResult NorvoMatterService::handleStopPairing(std::span<const std::uint8_t> payload,
                                              const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_StopPairingRequest> request(NorvoMatter_StopPairingRequest_fields,
                                                         payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const std::uint64_t nodeId = request.message().node_id;
  adapter_->stopPairing(&facade_, &nodeId, answerByStatus(header), 0);
  return rpc::result::ok;
}

}  // namespace matterd
