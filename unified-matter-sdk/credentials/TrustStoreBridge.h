#pragma once

#include "unified-matter-sdk/credentials/TrustStoreDelegate.h"
#include "platform/matter/credentials/AttestationTrustStore.h"

namespace unified {

// Presents the daemon's TrustStoreDelegate to the stack as its attestation trust store, checking
// that the certificate it returns is the one asked for. Only on the Matter thread.
class TrustStoreBridge final : public matter::credentials::AttestationTrustStore {
 public:
  explicit TrustStoreBridge(TrustStoreDelegate* delegate) : delegate_(delegate) {}
  // kCaCertificateNotFound when the delegate has none or returns a certificate with another
  // subject key identifier; kInternal when the returned one has no readable identifier;
  // kBufferTooSmall when `out` cannot hold it.
  matter::Error getProductAttestationAuthorityCert(std::span<const uint8_t> skid,
                                                   std::span<uint8_t>& out) const override;

 private:
  TrustStoreDelegate* delegate_;
};

}  // namespace unified
