// Method 18: end a node's read clients; answered by status.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {

// Turns the request into a config of two ids and leaves the answer to the status callback handed
// to the adapter.
rpc::RpcResult NorvoMatterService::handleDestroyReadClient(std::span<const std::uint8_t> payload,
                                                           const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_DestroyReadClientRequest> request(
      NorvoMatter_DestroyReadClientRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const NorvoMatter_DestroyReadClientRequest& message = request.message();
  unified::DestroyReadClientConfig config;
  // Both ids are optional and 0 stands for an absent one: a request naming only node 5 goes on as
  // nodeId 5 and readClientId 0.
  config.nodeId = message.has_node_id ? message.node_id : 0;
  config.readClientId = message.has_read_client_id ? message.read_client_id : 0;
  adapter_->destroyReadClient(&facade_, &config, answerByStatus(header), 0);
  return rpc::result::ok;
}

}  // namespace matterd
