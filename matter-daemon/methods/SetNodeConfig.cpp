// Method 23: hand the controller its certificates and identity protection key; answered by
// status.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/RequestFields.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {

rpc::RpcResult NorvoMatterService::handleSetNodeConfig(std::span<const std::uint8_t> payload,
                                                       const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_SetNodeConfigRequest> request(
      NorvoMatter_SetNodeConfigRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const NorvoMatter_SetNodeConfigRequest& message = request.message();
  unified::NodeConfig config;
  config.kind = 0;
  config.rootCa = textOf(message.root_ca);
  config.ica = textOf(message.ica);
  config.noc = textOf(message.noc);
  config.ipk = bytesOf(message.ipk);
  adapter_->setNodeConfig(&facade_, &config, answerByStatus(header), 0);
  return rpc::result::ok;
}

}  // namespace matterd
