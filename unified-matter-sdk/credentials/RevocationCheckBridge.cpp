/*
 * Converts attestation data between the stack's spans and an owned copy, and uses that copy to run
 * the daemon's revocation check later. checkForRevokedDACChain posts a PendingCheck, and runCheck
 * takes ownership of it on the event loop, asks the delegate and passes the answer to the
 * completion. CertifiedDACVerifier relies on the same two conversions for its own deferred work.
 */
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

void runCheck(intptr_t argument) {
  // Reclaims the object that checkForRevokedDACChain released, so every way out of this function
  // frees it.
  std::unique_ptr<PendingCheck> check(reinterpret_cast<PendingCheck*>(argument));
  if (check->onCompletion == nullptr || check->delegate == nullptr) return;
  const uint32_t result = check->delegate->CheckForRevokedDACChain(check->info);
  // The delegate's number is cast unchanged, so it must return values of
  // AttestationVerificationResult.
  check->onCompletion->function()(check->onCompletion->context(), viewOf(check->info),
                                  static_cast<AttestationVerificationResult>(result));
}

std::vector<uint8_t> copyOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

AttestationInformation copyAttestationInformation(const AttestationInfo& info) {
  // Filled by position: six fields share one type, so a swapped pair would still compile.
  return {copyOf(info.attestationElements), copyOf(info.attestationChallenge), copyOf(info.attestationSignature),
          copyOf(info.paiDer),              copyOf(info.dacDer),               copyOf(info.attestationNonce),
          info.vendorId,                    info.productId};
}

AttestationInfo viewOf(const AttestationInformation& copy) {
  return {copy.attestationElements, copy.attestationChallenge, copy.attestationSignature, copy.paiDer,
          copy.dacDer,              copy.attestationNonce,     copy.vendorId,             copy.productId};
}

void RevocationCheckBridge::checkForRevokedDACChain(
    const AttestationInfo& info, matter::Callback<OnAttestationInformationVerification>* onCompletion) {
  // The caller's buffers are valid only during this call, so the bytes are copied now.
  auto check = std::make_unique<PendingCheck>(PendingCheck{copyAttestationInformation(info), delegate_, onCompletion});
  if (matter::system::PlatformMgr().scheduleWork(runCheck, reinterpret_cast<intptr_t>(check.get())).ok()) {
    // Ownership passes to the queued work only once the post is accepted; otherwise the unique_ptr
    // frees the copy.
    check.release();
  }
}

}  // namespace unified
