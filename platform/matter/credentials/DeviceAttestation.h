#pragma once

#include <cstdint>
#include <span>

#include "platform/matter/system/Callback.h"

namespace matter::credentials {

// The outcome of one attestation check (0 passes), grouped by what failed: the PAA (1xx), the PAI
// (2xx), the DAC (3xx), the attestation elements and signature (5xx), the certification
// declaration (6xx). Delegates may return other values, which pass through unchanged.
enum class AttestationVerificationResult : uint16_t {
  kSuccess = 0,
  kPaaNotFound = 101,
  kPaaExpired = 102,
  kPaaFormatInvalid = 105,
  kPaiExpired = 200,
  kPaiSignatureInvalid = 201,
  kPaiFormatInvalid = 203,
  kPaiVendorIdMismatch = 205,
  kDacExpired = 300,
  kDacSignatureInvalid = 301,
  kDacFormatInvalid = 303,
  kDacVendorIdMismatch = 305,
  kDacProductIdMismatch = 306,
  kAttestationSignatureInvalid = 500,
  kAttestationElementsMalformed = 501,
  kAttestationNonceMismatch = 502,
  kAttestationSignatureInvalidFormat = 503,
  kCertificationDeclarationNoKeyId = 600,
  kCertificationDeclarationNoCertificateFound = 601,
  kCertificationDeclarationInvalidSignature = 602,
  kCertificationDeclarationInvalidFormat = 603,
  kCertificationDeclarationInvalidVendorId = 604,
  kCertificationDeclarationInvalidProductId = 605,
  kCertificationDeclarationInvalidPAA = 606,
  kInvalidArgument = 800,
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
