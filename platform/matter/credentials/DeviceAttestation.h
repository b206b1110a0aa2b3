#pragma once

#include <cstdint>
#include <span>

#include "platform/matter/system/Callback.h"

namespace matter::credentials {

// The outcome of one attestation check (0 passes). Values the unified layer names itself are
// listed; delegates may return others, which pass through unchanged.
enum class AttestationVerificationResult : uint16_t {
  kSuccess = 0,
  kAttestationElementsMalformed = 501,
  kCertificationDeclarationInvalidFormat = 603,
};

// What a device presented for attestation. The spans point into the caller's buffers and are
// valid only during the call that receives them.
struct AttestationInfo {
  std::span<const uint8_t> attestationElements;
  std::span<const uint8_t> attestationChallenge;
  std::span<const uint8_t> attestationSignature;
  std::span<const uint8_t> paiDer;
  std::span<const uint8_t> dacDer;
  std::span<const uint8_t> attestationNonce;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// Completion of an attestation step: (context, the information checked, the result).
using OnAttestationInformationVerification = void(void* context, const AttestationInfo& info,
                                                  AttestationVerificationResult result);

// Checks a device's attestation chain against revocation data. Called on the Matter thread.
class DeviceAttestationRevocationDelegate {
 public:
  virtual ~DeviceAttestationRevocationDelegate() = default;
  // Starts the check and calls `onCompletion` once when it is done (possibly later). The
  // information is valid only during this call: implementations copy what they keep.
  virtual void checkForRevokedDACChain(const AttestationInfo& info,
                                       Callback<OnAttestationInformationVerification>* onCompletion) = 0;
};

}  // namespace matter::credentials
