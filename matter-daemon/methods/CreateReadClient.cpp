// Method 17: read or subscribe to attributes and events of a device; the read client's bridge
// answers.

#include <memory>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/ReadClientBridge.h"
#include "matter-daemon/methods/RequestDecoders.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {
// Decodes the request straight into the adapter's config and hands it over with a new bridge. The
// bridge answers once the request has been sent, or with the error if the read ends before that,
// so this handler returns ok without an answer of its own.
rpc::RpcResult NorvoMatterService::handleCreateReadClient(std::span<const std::uint8_t> payload,
                                                          const rpc::RpcHeader& header) {
  unified::CreateReadClientConfig config;
  // The paths do not end up in the message: the callback set here appends them to config while
  // decoding runs, so config has to be declared first.
  const DecodedRequest<NorvoMatter_CreateReadClientRequest> request(
      NorvoMatter_CreateReadClientRequest_fields, payload,
      [&config](NorvoMatter_CreateReadClientRequest& message) {
        message.paths.funcs.decode = decodeReadClientPath;
        message.paths.arg = &config;
      });
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const NorvoMatter_CreateReadClientRequest& message = request.message();
  config.nodeId = message.node_id;
  config.readClientId = message.read_client_id;
  config.subscribe = message.subscribe;
  config.minEventNumber = message.min_event_number;
  // An absent timeout goes on as 0, the same as one sent as 0.
  config.responseTimeoutMs = message.has_timeout_ms ? message.timeout_ms : 0;
  config.minIntervalFloor = message.min_interval_floor;
  config.maxIntervalCeiling = message.max_interval_ceiling;
  config.keepSubscriptions = true;
  config.isFabricFiltered = message.fabric_filtered;
  config.isPeerLIT = false;
  config.reservedFlag = 0;
  // The bridge stores its own copy of the header, because its answer and indications come after
  // this handler's reference may be gone.
  adapter_->createReadClient(&facade_, &config, std::make_shared<ReadClientBridge>(*this, header, config.readClientId, config.subscribe),
                             0);
  return rpc::result::ok;
}

}  // namespace matterd
