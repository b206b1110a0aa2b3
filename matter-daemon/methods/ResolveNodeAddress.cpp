// Method 15: resolve a node's operational address; answered with at most five addresses.

#include <algorithm>

#include "matter-daemon/AnswerText.h"
#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {
namespace {

// Resolves a node through the adapter and turns the result into one answer message. The handler
// passes on the node id and the optional limits, and the result callback has this function fill a
// zeroed answer before sending it. The answer's address array has a fixed size, so a longer result
// is shortened to fit.
void fillAnswer(const unified::ResolveNodeAddressResult& result,
                NorvoMatter_ResolveNodeAddressResponse& answer) {
  // Taken from the array itself, so the limit follows the message definition and the loop cannot
  // write past its end.
  constexpr std::size_t kMaxAddresses = sizeof answer.addresses / sizeof answer.addresses[0];
  // With seven addresses found and room for five, count is 5 and the last two are left out; with
  // none found the answer has an empty list.
  const std::size_t count = std::min(result.addresses.size(), kMaxAddresses);
  for (std::size_t i = 0; i < count; ++i) {
    copyCut(answer.addresses[i], result.addresses[i]);
  }
  // nanopb encodes only as many elements as this count says, so without it the copied addresses
  // would not be sent.
  answer.addresses_count = static_cast<pb_size_t>(count);
  answer.idle_retrans_interval_ms = result.idleRetransmissionIntervalMs;
  answer.active_retrans_interval_ms = result.activeRetransmissionIntervalMs;
  answer.active_threshold_ms = result.activeThresholdMs;
  answer.supports_tcp_server = result.supportsTcpServer != 0;
}

}  // namespace

rpc::RpcResult NorvoMatterService::handleResolveNodeAddress(std::span<const std::uint8_t> payload,
                                                            const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_ResolveNodeAddressRequest> request(
      NorvoMatter_ResolveNodeAddressRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const NorvoMatter_ResolveNodeAddressRequest& message = request.message();
  unified::ResolveNodeAddressConfig config;
  config.nodeId = message.node_id;
  // Absent optional fields go on as 0, here and for both lookup times.
  config.compressedFabricId = message.has_compressed_fabric_id ? message.compressed_fabric_id : 0;
  config.minLookupTimeMs = message.has_min_lookup_time_ms ? message.min_lookup_time_ms : 0;
  config.maxLookupTimeMs = message.has_max_lookup_time_ms ? message.max_lookup_time_ms : 0;
  // The callback may run after this handler has returned, so it captures header by copy.
  adapter_->resolveNodeAddress(
      &facade_, &config,
      answerWithResult<unified::ResolveNodeAddressResult>(
          header, [this, header](const unified::ResolveNodeAddressResult& result) {
            NorvoMatter_ResolveNodeAddressResponse answer =
                NorvoMatter_ResolveNodeAddressResponse_init_zero;
            fillAnswer(result, answer);
            respondMessage(header, NorvoMatter_ResolveNodeAddressResponse_fields, &answer);
          }),
      0);
  return rpc::result::ok;
}

}  // namespace matterd
