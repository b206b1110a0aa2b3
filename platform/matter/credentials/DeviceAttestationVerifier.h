#pragma once
// The commissioner's device attestation verifier: checks what a device presents (its DAC and PAI
// chained to a trusted PAA, the attestation signature, the certification declaration) and the
// CSR information it signs with its DAC.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/credentials/DeviceAttestation.h"
#include "platform/matter/crypto/P256Keypair.h"

namespace matter::credentials {

// What the declaration is checked against: the ids the device reports and those its chain carries.
struct DeviceInfoForAttestation {
  uint16_t vendorId = 0;   // from the device's basic information
  uint16_t productId = 0;
  uint16_t dacVendorId = 0;
  uint16_t dacProductId = 0;
  std::array<uint8_t, 20> paaSkid{};
};

// Called on the Matter thread.
class DeviceAttestationVerifier {
 public:
  virtual ~DeviceAttestationVerifier() = default;
  // Checks `info` and calls `onCompletion` once with the result, possibly later (a revocation
  // check may run first). `info` is valid only during this call.
  virtual void verifyAttestationInformation(const AttestationInfo& info,
                                            Callback<OnAttestationInformationVerification>* onCompletion) = 0;
  // Checks the declaration's CMS envelope; `content` gets the certification elements on success.
  virtual AttestationVerificationResult validateCertificationDeclarationSignature(std::span<const uint8_t> envelope,
                                                                                  std::vector<uint8_t>& content) = 0;
  // Checks the certification elements against the device's ids and PAA.
  virtual AttestationVerificationResult validateCertificateDeclarationPayload(
      std::span<const uint8_t> content, std::span<const uint8_t> firmwareInformation,
      const DeviceInfoForAttestation& device) = 0;
  // Checks that the NOCSR elements were signed (with the attestation challenge) by the DAC's key
  // and carry `csrNonce`. kInvalidArgument otherwise.
  virtual Error verifyNodeOperationalCSRInformation(std::span<const uint8_t> nocsrElements,
                                                    std::span<const uint8_t> attestationChallenge,
                                                    std::span<const uint8_t> attestationSignature,
                                                    const crypto::P256PublicKey& dacPublicKey,
                                                    std::span<const uint8_t> csrNonce) = 0;
  // Runs the revocation check alone; success at once when no revocation delegate is set.
  virtual void checkForRevokedDACChain(const AttestationInfo& info,
                                       Callback<OnAttestationInformationVerification>* onCompletion) = 0;
  // The signers whose declarations are trusted.
  virtual CertificationDeclarationKeyStore* getCertificationDeclarationTrustStore() = 0;
  virtual void setRevocationDelegate(DeviceAttestationRevocationDelegate* delegate) = 0;
};

}  // namespace matter::credentials
