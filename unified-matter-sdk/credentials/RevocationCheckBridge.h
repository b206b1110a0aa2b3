#pragma once

#include "unified-matter-sdk/credentials/RevocationCheckDelegate.h"
#include "platform/matter/credentials/DeviceAttestation.h"

namespace unified {

// An owned copy of the stack's attestation information, and the stack's view of such a copy
// (valid while the copy lives).
AttestationInformation copyAttestationInformation(const matter::credentials::AttestationInfo& info);
matter::credentials::AttestationInfo viewOf(const AttestationInformation& copy);

// Presents the daemon's RevocationCheckDelegate to the stack as its revocation delegate. The check
// runs later on the Matter thread, over copies of the attestation material. Only on the Matter
// thread.
class RevocationCheckBridge final : public matter::credentials::DeviceAttestationRevocationDelegate {
 public:
  explicit RevocationCheckBridge(RevocationCheckDelegate* delegate) : delegate_(delegate) {}
  // Copies `info` and posts the check; returns at once. The completion then receives the
  // delegate's result. When the loop refuses the post, the check is dropped (and logged).
  void checkForRevokedDACChain(
      const matter::credentials::AttestationInfo& info,
      matter::Callback<matter::credentials::OnAttestationInformationVerification>* onCompletion) override;

 private:
  RevocationCheckDelegate* delegate_;
};

}  // namespace unified
