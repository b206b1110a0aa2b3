// Method 13: write attributes of a device; answered with the first failed write's status.

#include <algorithm>
#include <vector>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/methods/RequestDecoders.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {
rpc::RpcResult NorvoMatterService::handleWriteAttributes(std::span<const std::uint8_t> payload,
                                                         const rpc::RpcHeader& header) {
  unified::WriteAttributesConfig config;
  const DecodedRequest<NorvoMatter_WriteAttributesRequest> request(
      NorvoMatter_WriteAttributesRequest_fields, payload,
      [&config](NorvoMatter_WriteAttributesRequest& message) {
        message.writes.funcs.decode = decodeAttributeWrite;
        message.writes.arg = &config.writes;
      });
  // Without writes the unified layer would refuse the record and never answer.
  if (!request.ok()) return refuseUndecodable(request);
  if (config.writes.empty()) {
    return refuseRequest("WriteAttributes needs at least one write (writes)");
  }
  const NorvoMatter_WriteAttributesRequest& message = request.message();
  config.nodeId = message.node_id;
  config.timedWriteTimeoutMs = message.has_timeout_ms ? message.timeout_ms : 0;
  config.responseTimeoutMs = 0;

  adapter_->writeAttributes(
      &facade_, &config,
      answerWithResult<unified::WriteAttributesResult>(
          header, [this, header](const unified::WriteAttributesResult& result) {
            const auto failed = std::find_if(result.results.begin(), result.results.end(),
                                             [](const unified::PathData& write) {
                                               return write.value != 0;
                                             });
            respondStatus(header, failed == result.results.end() ? 0 : failed->value);
          }),
      0);
  return rpc::result::ok;
}

}  // namespace matterd
