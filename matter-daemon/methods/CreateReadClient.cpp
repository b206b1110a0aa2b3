// Method 17: read or subscribe to attributes and events of a device; the read client's bridge
// answers.

#include <pb_decode.h>

#include <memory>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/ReadClientBridge.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

constexpr const char* kReadClientTag = "ReadClient";
enum ReadClientPathKind : std::uint32_t { kAttributePath = 1, kEventPath = 2 };

// Reads one path element into the attribute or event paths of `*arg` (the record). An element
// that cannot be read or names an unknown kind fails the whole request.
bool decodePath(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* config = static_cast<unified::CreateReadClientConfig*>(*arg);
  NorvoMatter_ReadClientPath path = NorvoMatter_ReadClientPath_init_zero;
  if (!pb_decode(stream, NorvoMatter_ReadClientPath_fields, &path)) {
    rpc::logWarn(kReadClientTag, "Failed to decode ReadClientPath: %s", PB_GET_ERROR(stream));
    return false;
  }
  switch (path.kind) {
    case kAttributePath:
      config->attributePaths.push_back({path.path.endpoint, path.path.cluster, path.path.id, {}, 0});
      return true;
    case kEventPath: {
      unified::EventReport event;
      event.endpoint = path.path.endpoint;
      event.cluster = path.path.cluster;
      event.eventId = path.path.id;
      event.urgentOrCritical = path.has_urgent && path.urgent ? 1 : 0;
      config->eventPaths.push_back(std::move(event));
      return true;
    }
    default:
      rpc::logWarn(kReadClientTag, "Unknown ReadClientPath type: %d", static_cast<int>(path.kind));
      return false;
  }
}

}  // namespace

rpc::RpcResult NorvoMatterService::handleCreateReadClient(std::span<const std::uint8_t> payload,
                                                          const rpc::RpcHeader& header) {
  unified::CreateReadClientConfig config;
  const DecodedRequest<NorvoMatter_CreateReadClientRequest> request(
      NorvoMatter_CreateReadClientRequest_fields, payload,
      [&config](NorvoMatter_CreateReadClientRequest& message) {
        message.paths.funcs.decode = decodePath;
        message.paths.arg = &config;
      });
  if (!request.ok()) {
    return rpc::result::invalidRequest;
  }
  const NorvoMatter_CreateReadClientRequest& message = request.message();
  config.nodeId = message.node_id;
  config.readClientId = message.read_client_id;
  config.subscribe = message.subscribe;
  config.minEventNumber = message.min_event_number;
  config.responseTimeoutMs = message.has_timeout_ms ? message.timeout_ms : 0;
  config.minIntervalFloor = message.min_interval_floor;
  config.maxIntervalCeiling = message.max_interval_ceiling;
  config.keepSubscriptions = true;
  config.isFabricFiltered = message.fabric_filtered;
  config.isPeerLIT = false;
  config.reservedFlag = 0;
  adapter_->createReadClient(&facade_, &config, std::make_shared<ReadClientBridge>(*this, header, config.readClientId, config.subscribe),
                             0);
  return rpc::result::ok;
}

}  // namespace matterd
