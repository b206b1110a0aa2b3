#pragma once
// The commissioner's device attestation verifier: the stack's default checks, then the device's
// certification.

#include "platform/matter/credentials/AttestationTrustStore.h"
#include "platform/matter/credentials/DefaultDACVerifier.h"

namespace unified {

// Runs the default verifier (trust store, revocation delegate and CD test key as given) on the
// Matter thread and, when it passes, requires the certification declaration to be official
// (certification type 2) unless development products are allowed: a provisional or development
// declaration fails with kAttestationElementsMalformed (501), after the error line
// "Device is not certified yet. (%u)". Every other operation is the default verifier's. Only on
// the Matter thread; verifyAttestationInformation may also be called elsewhere, since it posts.
class CertifiedDACVerifier final : public matter::credentials::DeviceAttestationVerifier {
 public:
  // `trustStore` and `revocationDelegate` (may be null) are not owned and must outlive it.
  CertifiedDACVerifier(bool enableCdTestKey, bool allowDevelopmentProduct,
                       const matter::credentials::AttestationTrustStore* trustStore,
                       matter::credentials::DeviceAttestationRevocationDelegate* revocationDelegate);

  // Copies `info` and posts the check; `onCompletion` then gets the final result on the Matter
  // thread. Nothing happens without a completion, or when the post is refused (that is logged).
  void verifyAttestationInformation(
      const matter::credentials::AttestationInfo& info,
      matter::Callback<matter::credentials::OnAttestationInformationVerification>* onCompletion) override;
  matter::credentials::AttestationVerificationResult validateCertificationDeclarationSignature(
      std::span<const uint8_t> envelope, std::vector<uint8_t>& content) override {
    return defaultVerifier_.validateCertificationDeclarationSignature(envelope, content);
  }
  matter::credentials::AttestationVerificationResult validateCertificateDeclarationPayload(
      std::span<const uint8_t> content, std::span<const uint8_t> firmwareInformation,
      const matter::credentials::DeviceInfoForAttestation& device) override {
    return defaultVerifier_.validateCertificateDeclarationPayload(content, firmwareInformation, device);
  }
  matter::Error verifyNodeOperationalCSRInformation(std::span<const uint8_t> nocsrElements,
                                                    std::span<const uint8_t> attestationChallenge,
                                                    std::span<const uint8_t> attestationSignature,
                                                    const matter::crypto::P256PublicKey& dacPublicKey,
                                                    std::span<const uint8_t> csrNonce) override {
    return defaultVerifier_.verifyNodeOperationalCSRInformation(nocsrElements, attestationChallenge,
                                                                attestationSignature, dacPublicKey, csrNonce);
  }
  void checkForRevokedDACChain(
      const matter::credentials::AttestationInfo& info,
      matter::Callback<matter::credentials::OnAttestationInformationVerification>* onCompletion) override {
    defaultVerifier_.checkForRevokedDACChain(info, onCompletion);
  }
  matter::credentials::CertificationDeclarationKeyStore* getCertificationDeclarationTrustStore() override {
    return defaultVerifier_.getCertificationDeclarationTrustStore();
  }
  void setRevocationDelegate(matter::credentials::DeviceAttestationRevocationDelegate* delegate) override {
    defaultVerifier_.setRevocationDelegate(delegate);
  }

  // The certification check alone, on attestation elements the default verifier accepted.
  matter::credentials::AttestationVerificationResult checkCertification(std::span<const uint8_t> attestationElements);

 private:
  struct Pending;
  static void runVerification(intptr_t pending);
  static void onDefaultVerification(void* pending, const matter::credentials::AttestationInfo& info,
                                    matter::credentials::AttestationVerificationResult result);

  matter::credentials::DefaultDACVerifier defaultVerifier_;
  bool allowDevelopmentProduct_;
};

}  // namespace unified
