/*
 * Builds a test PAA root certificate in memory and serves it by subject key identifier. The
 * constructor makes the key pair, then the certificate, then reads the identifier from that
 * certificate, so the order is fixed; after that the object is only read.
 */
#include "platform/matter/credentials/TestAttestationTrustStore.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/matter/crypto/MatterCertificates.h"

namespace matter::credentials {

TestAttestationTrustStore::TestAttestationTrustStore() {
  crypto::CertificateRequest request;
  request.serialNumber = {0x01};
  request.validityStart = 0;
  // The latest Matter time that still fits in 32 bits once the offset to Unix time is added back.
  request.validityEnd = 0xFFFFFFFFu - static_cast<uint32_t>(crypto::kMatterEpochOffsetSeconds);
  request.subject.rcacId = 0x7E57;  // a recognisable test identity, not an operational root
  if (!keypair_.initialize().ok() || !crypto::newRootCertificate(request, keypair_, certificate_).ok() ||
      !crypto::extractSubjectKeyId(certificate_, skid_).ok()) {
    // Throwing leaves the static in getTestAttestationTrustStore() unbuilt, so the next call tries
    // again.
    throw std::runtime_error("cannot build the test PAA");
  }
}

Error TestAttestationTrustStore::getProductAttestationAuthorityCert(std::span<const uint8_t> skid,
                                                                     std::span<uint8_t>& out) const {
  if (!std::equal(skid.begin(), skid.end(), skid_.begin(), skid_.end())) return Error(errors::kCaCertificateNotFound);
  if (out.size() < certificate_.size()) return Error(errors::kBufferTooSmall);
  std::memcpy(out.data(), certificate_.data(), certificate_.size());
  // On success the caller's span shrinks to the certificate's length; the error returns above
  // leave both the span and its bytes alone.
  out = out.first(certificate_.size());
  return Error();
}

const TestAttestationTrustStore& getTestAttestationTrustStore() {
  static const TestAttestationTrustStore instance;
  return instance;
}

}  // namespace matter::credentials
