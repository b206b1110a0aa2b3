// The progress of a pairing on the Matter thread, and the attestation that awaits the peer's
// verdict (method 19).

#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/PairingStatusContext.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"
#include "unified-matter-sdk/PairingStatusData.h"

namespace matterd {
namespace {

constexpr std::uint16_t kAttestationResultIndication = 19;

}  // namespace

void NorvoMatterService::onPairingStatusUpdate(const PairingStatusContext& context,
                                               std::uint32_t kind, std::uint32_t,
                                               const unified::PairingStatusData* data) {
  const auto pairingId = static_cast<unsigned long>(context.pairingId);
  switch (kind) {
    case unified::kAttestationResult: {
      const auto* attestation = dynamic_cast<const unified::AttestationResultData*>(data);
      if (attestation == nullptr) {
        return;
      }
      rpc::logWarn(kLogTag,
                   "[Pairing: 0x%lx] Device attestation completed with attestation error: 0x%02x",
                   pairingId, static_cast<unsigned>(attestation->result));
      storeAttestation(context.pairingId, attestation->device);
      NorvoMatter_AttestationResultIndication indication =
          NorvoMatter_AttestationResultIndication_init_zero;
      indication.pairing_id = context.pairingId;
      indication.attestation_result =
          static_cast<NorvoMatter_AttestationResult>(attestation->result);
      indicate(kAttestationResultIndication, NorvoMatter_AttestationResultIndication_fields,
               &indication);
      return;
    }
    case unified::kICDRegistrationInfoRequired: {
      rpc::logInfo(kLogTag, "[Pairing: 0x%lx] ICD registration info required.", pairingId);
      unified::CommissioningConfig config;
      config.id = 0;
      config.type = unified::CommissioningConfig::kIcdRegistration;
      config.stayActiveDurationMs = context.icdStayActiveMs;
      config.clientType = 2;
      adapter_->setCommissioningConfig(
          &facade_, &config,
          [pairingId](std::uint64_t, std::uint32_t status) {
            if (status != 0) {
              rpc::logError(kLogTag,
                            "[Pairing: 0x%lx] Failed to set commissioning config for ICD "
                            "registration info: 0x%08x",
                            pairingId, static_cast<unsigned>(status));
            }
          },
          0);
      return;
    }
    default:
      // The other kinds become indications of their own, built with the other indications.
      return;
  }
}

void NorvoMatterService::storeAttestation(std::uint64_t pairingId, void* device) {
  std::lock_guard lock(attestationMutex_);
  if (pendingAttestation_.has_value()) {
    rpc::logWarn(kLogTag, "[Pairing: 0x%lx] Overwriting existing attestation device pointer!",
                 static_cast<unsigned long>(pairingId));
  }
  pendingAttestation_ = PendingAttestation{pairingId, device};
}

void NorvoMatterService::clearAttestation(std::uint64_t pairingId) {
  std::lock_guard lock(attestationMutex_);
  if (pendingAttestation_.has_value()) {
    rpc::logWarn(kLogTag, "[Pairing: 0x%lx] Overwriting existing attestation device pointer!",
                 static_cast<unsigned long>(pairingId));
    pendingAttestation_.reset();
  }
}

void NorvoMatterService::forgetAttestation(std::uint64_t pairingId) {
  std::lock_guard lock(attestationMutex_);
  if (pendingAttestation_.has_value() && pendingAttestation_->pairingId == pairingId) {
    pendingAttestation_.reset();
  }
}

std::optional<NorvoMatterService::PendingAttestation> NorvoMatterService::takeAttestation(
    std::uint64_t pairingId) {
  std::lock_guard lock(attestationMutex_);
  if (!pendingAttestation_.has_value() || pendingAttestation_->pairingId != pairingId) {
    return std::nullopt;
  }
  std::optional<PendingAttestation> taken = pendingAttestation_;
  pendingAttestation_.reset();
  return taken;
}

}  // namespace matterd
