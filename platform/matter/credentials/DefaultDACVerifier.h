#pragma once
// The stack's default device attestation verifier.

#include "platform/matter/credentials/AttestationTrustStore.h"
#include "platform/matter/credentials/DeviceAttestationVerifier.h"

namespace matter::credentials {

// Checks, in order: the presented material is complete; the attestation signature is the DAC's
// over the elements and the challenge; the PAI's issuer is a PAA of the trust store; PAA, PAI and
// DAC are valid now, CAs where they must be, and each signed by the one above; the vendor ids of
// PAA, PAI and DAC agree and the PAI's product id (when it has one) is the DAC's; the ids the device
// reports are the DAC's; the elements are well formed and carry the nonce; the declaration is
// signed by a trusted signer and names the device. Then the revocation delegate, when one is set,
// has the last word. Only on the Matter thread.
class DefaultDACVerifier final : public DeviceAttestationVerifier {
 public:
  // `trustStore` (not owned) finds PAAs. The stand-in's declaration signer is trusted, and its test
  // signer too when `enableCdTestKey`, with the test signer of real devices: the DER certificate in
  // the file named by NORVO_MATTER_CD_TEST_SIGNER, when set.
  DefaultDACVerifier(const AttestationTrustStore* trustStore, bool enableCdTestKey);

  void verifyAttestationInformation(const AttestationInfo& info,
                                    Callback<OnAttestationInformationVerification>* onCompletion) override;
  AttestationVerificationResult validateCertificationDeclarationSignature(std::span<const uint8_t> envelope,
                                                                          std::vector<uint8_t>& content) override;
  AttestationVerificationResult validateCertificateDeclarationPayload(std::span<const uint8_t> content,
                                                                      std::span<const uint8_t> firmwareInformation,
                                                                      const DeviceInfoForAttestation& device) override;
  Error verifyNodeOperationalCSRInformation(std::span<const uint8_t> nocsrElements,
                                            std::span<const uint8_t> attestationChallenge,
                                            std::span<const uint8_t> attestationSignature,
                                            const crypto::P256PublicKey& dacPublicKey,
                                            std::span<const uint8_t> csrNonce) override;
  void checkForRevokedDACChain(const AttestationInfo& info,
                               Callback<OnAttestationInformationVerification>* onCompletion) override;
  CertificationDeclarationKeyStore* getCertificationDeclarationTrustStore() override { return &keyStore_; }
  void setRevocationDelegate(DeviceAttestationRevocationDelegate* delegate) override { revocationDelegate_ = delegate; }

  // Every check above but the revocation check: its result.
  AttestationVerificationResult verifyWithoutRevocation(const AttestationInfo& info);

 private:
  const AttestationTrustStore* trustStore_;
  DeviceAttestationRevocationDelegate* revocationDelegate_ = nullptr;
  CertificationDeclarationKeyStore keyStore_;
};

}  // namespace matter::credentials
