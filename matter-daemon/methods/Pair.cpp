// Method 2: pair a device; answered with the pairing's final status.

#include <memory>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/PairingStatusContext.h"
#include "matter-daemon/methods/RequestDecoders.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {
// Decodes and checks the request, turns it into a pairing record and starts the pairing with two
// callbacks. One passes progress to the service through a shared context, the other ends the
// pairing and sends the only answer of an accepted request.
rpc::RpcResult NorvoMatterService::handlePair(std::span<const std::uint8_t> payload,
                                              const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_PairRequest> request(NorvoMatter_PairRequest_fields, payload);
  const NorvoMatter_PairRequest& message = request.message();
  if (!request.ok()) return refuseUndecodable(request);
  if (const char* problem = pairRequestProblem(message)) {
    return refuseRequest(problem);
  }
  const unified::PairConfig config = pairConfigOf(message);
  const std::uint64_t pairingId = message.node_id;
  // Drops what an earlier pairing of the same node id left behind, so that a verdict cannot reach
  // its old device. It must come before the start, since clearing later could drop an attestation
  // this pairing has just reported.
  clearAttestation(pairingId);

  // The progress callback shares ownership of the context, which keeps it alive after this handler
  // returns. An absent stay-active time becomes 60000, while one sent as 0 stays 0.
  auto context = std::make_shared<const PairingStatusContext>(
      *this, pairingId,
      message.has_icd_stay_active_ms ? message.icd_stay_active_ms
                                     : PairingStatusContext::kDefaultIcdStayActiveMs);
  adapter_->pair(
      &facade_, &config,
      [this, header, pairingId](std::uint64_t, std::uint32_t status) {
        // The pairing is over: its device can no longer take a verdict.
        forgetAttestation(pairingId);
        // Sent after forgetting the attestation, so a peer that has seen the final status can no
        // longer have a verdict accepted for this pairing.
        respondStatus(header, status);
      },
      [context](std::uint64_t, std::uint32_t kind, std::uint32_t status,
                const unified::PairingStatusData* data) {
        context->service.onPairingStatusUpdate(*context, kind, status, data);
      },
      0);
  return rpc::result::ok;
}

}  // namespace matterd
