/*
 * Looks up a product attestation authority certificate through the daemon's delegate and hands it
 * to the stack only after reading the certificate's own subject key identifier and comparing it
 * with the one requested.
 */
#include "unified-matter-sdk/credentials/TrustStoreBridge.h"

#include <algorithm>

#include "platform/matter/crypto/MatterCertificates.h"

namespace unified {

bool extractSubjectKeyId(const std::vector<uint8_t>& certificate, std::vector<uint8_t>& skid) {
  return matter::crypto::extractSubjectKeyId(certificate, skid).ok();
}

matter::Error TrustStoreBridge::getProductAttestationAuthorityCert(std::span<const uint8_t> skid,
                                                                   std::span<uint8_t>& out) const {
  namespace errors = matter::errors;
  const std::vector<uint8_t> wanted(skid.begin(), skid.end());
  std::vector<uint8_t> certificate;
  if (delegate_ == nullptr || !delegate_->findPaaBySkid(wanted, certificate)) {
    return matter::Error(errors::kCaCertificateNotFound);
  }
  std::vector<uint8_t> actual;
  if (!extractSubjectKeyId(certificate, actual)) return matter::Error(errors::kInternal);
  if (actual != wanted) return matter::Error(errors::kCaCertificateNotFound);
  if (out.size() < certificate.size()) return matter::Error(errors::kBufferTooSmall);
  std::copy(certificate.begin(), certificate.end(), out.begin());
  // Shrinks the caller's span to the certificate's length, which is how the caller learns the
  // size. The failure paths above leave `out` as it was.
  out = out.first(certificate.size());
  return matter::Error();
}

}  // namespace unified
