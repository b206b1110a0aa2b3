#pragma once

// The commissioner's check of a device's attestation: the DAC must be signed by the PAI, the PAI
// by a PAA of the trust store, and the attestation elements with the challenge by the DAC key.
// Pure over its arguments; safe on any thread.

#include "platform/matter/credentials/AttestationTrustStore.h"
#include "platform/matter/credentials/DeviceAttestation.h"

namespace matter::controller {

// Results beside those credentials/DeviceAttestation.h names (the stack's numbering).
namespace attestation {
inline constexpr auto kPaaNotFound = static_cast<credentials::AttestationVerificationResult>(101);
inline constexpr auto kPaiSignatureInvalid = static_cast<credentials::AttestationVerificationResult>(201);
inline constexpr auto kPaiFormatInvalid = static_cast<credentials::AttestationVerificationResult>(203);
inline constexpr auto kDacSignatureInvalid = static_cast<credentials::AttestationVerificationResult>(301);
inline constexpr auto kDacFormatInvalid = static_cast<credentials::AttestationVerificationResult>(303);
inline constexpr auto kAttestationSignatureInvalid = static_cast<credentials::AttestationVerificationResult>(500);
}  // namespace attestation

// kSuccess, or the first check that fails.
credentials::AttestationVerificationResult checkAttestation(const credentials::AttestationTrustStore& trustStore,
                                                            const credentials::AttestationInfo& info);

}  // namespace matter::controller
