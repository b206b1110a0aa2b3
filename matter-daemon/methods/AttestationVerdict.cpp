// Method 19: the peer's verdict on a device attestation that failed; refused at once when no
// attestation of that pairing awaits one.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

// The attestation result that tells the stack to stop the pairing.
constexpr std::uint16_t kRejected = 100;

}  // namespace

rpc::RpcResult NorvoMatterService::handleAttestationVerdict(std::span<const std::uint8_t> payload,
                                                            const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_AttestationVerdictRequest> request(
      NorvoMatter_AttestationVerdictRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const NorvoMatter_AttestationVerdictRequest& message = request.message();
  // Only the pairing that reported the attestation may answer it: any other id would hand the
  // stack a device that is not (or no longer) waiting.
  const std::optional<PendingAttestation> pending = takeAttestation(message.pairing_id);
  if (!pending.has_value()) {
    rpc::logWarn(kLogTag, "No attestation device pointer stored for verdict response!");
    respondStatus(header, matter::errors::kIncorrectState);
    return rpc::result::ok;
  }
  unified::CommissioningConfig config;
  config.id = message.pairing_id;
  config.type = unified::CommissioningConfig::kAttestationVerdict;
  config.attestationDevice = pending->device;
  config.attestationResult = message.accept ? 0 : kRejected;
  adapter_->setCommissioningConfig(&facade_, &config, answerByStatus(header), 0);
  return rpc::result::ok;
}

}  // namespace matterd
