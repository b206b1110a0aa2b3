#include "unified-matter-sdk/credentials/RevocationCheckBridge.h"

#include <memory>

#include "platform/matter/system/PlatformManager.h"

namespace unified {
namespace {

using matter::credentials::AttestationInfo;
using matter::credentials::AttestationVerificationResult;
using matter::credentials::OnAttestationInformationVerification;

struct PendingCheck {
  AttestationInformation info;
  RevocationCheckDelegate* delegate;
  matter::Callback<OnAttestationInformationVerification>* onCompletion;
};

std::vector<uint8_t> copyOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

void runCheck(intptr_t argument) {
  std::unique_ptr<PendingCheck> check(reinterpret_cast<PendingCheck*>(argument));
  if (check->onCompletion == nullptr || check->delegate == nullptr) return;
  const AttestationInformation& copied = check->info;
  const uint32_t result = check->delegate->CheckForRevokedDACChain(copied);
  const AttestationInfo view{copied.attestationElements, copied.attestationChallenge, copied.attestationSignature,
                             copied.paiDer,              copied.dacDer,               copied.attestationNonce,
                             copied.vendorId,            copied.productId};
  check->onCompletion->function()(check->onCompletion->context(), view,
                                  static_cast<AttestationVerificationResult>(result));
}

}  // namespace

void RevocationCheckBridge::checkForRevokedDACChain(
    const AttestationInfo& info, matter::Callback<OnAttestationInformationVerification>* onCompletion) {
  // The caller's buffers are valid only during this call, so the bytes are copied now.
  auto check = std::make_unique<PendingCheck>(PendingCheck{
      {copyOf(info.attestationElements), copyOf(info.attestationChallenge), copyOf(info.attestationSignature),
       copyOf(info.paiDer), copyOf(info.dacDer), copyOf(info.attestationNonce), info.vendorId, info.productId},
      delegate_,
      onCompletion});
  if (matter::system::PlatformMgr().scheduleWork(runCheck, reinterpret_cast<intptr_t>(check.get())).ok()) {
    check.release();
  }
}

}  // namespace unified
