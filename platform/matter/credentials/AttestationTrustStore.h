#pragma once

#include <cstdint>
#include <span>

#include "platform/matter/core/Error.h"

namespace matter::credentials {

// Where device attestation finds product attestation authority (PAA) certificates. Called on
// the Matter thread during attestation.
class AttestationTrustStore {
 public:
  virtual ~AttestationTrustStore() = default;
  // Copies the DER of the PAA whose subject key identifier is `skid` into `out` and shortens
  // `out` to its size. kCaCertificateNotFound when there is none; kBufferTooSmall when `out` is
  // smaller than the certificate.
  virtual Error getProductAttestationAuthorityCert(std::span<const uint8_t> skid, std::span<uint8_t>& out) const = 0;
};

}  // namespace matter::credentials
