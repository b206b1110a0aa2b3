// Method 16: the address of a node's connected session.

#include "matter-daemon/AnswerText.h"
#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {

// Asks the adapter for the address without connecting first and answers from the result callback.
// A result of the expected form is sent as a message, and one with a non-zero flag byte becomes an
// internal error status.
rpc::RpcResult NorvoMatterService::handleGetNodeConnectedAddress(
    std::span<const std::uint8_t> payload, const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_GetNodeConnectedAddressRequest> request(
      NorvoMatter_GetNodeConnectedAddressRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  unified::NodeAddressConfig config;
  config.nodeId = request.message().node_id;
  config.connectFirst = false;
  // The callback captures header by copy, since the handler holds only a reference and the result
  // may arrive after it has returned.
  adapter_->getNodeConnectedAddress(
      &facade_, &config,
      answerWithResult<unified::NodeAddressResult>(
          header, [this, header](const unified::NodeAddressResult& result) {
            // The flag byte is always 0; anything else is an answer of an unexpected form.
            if (result.flags != 0) {
              respondStatus(header, matter::errors::kInternal);
              // Leaving here keeps the error the request's only answer; otherwise the address
              // would follow as a second one.
              return;
            }
            NorvoMatter_GetNodeConnectedAddressResponse answer =
                NorvoMatter_GetNodeConnectedAddressResponse_init_zero;
            copyCut(answer.address, result.address);
            respondMessage(header, NorvoMatter_GetNodeConnectedAddressResponse_fields, &answer);
          }),
      0);
  return rpc::result::ok;
}

}  // namespace matterd
