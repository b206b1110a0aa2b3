#pragma once
// The revocation check of a device's attestation chain: the peer pushes revocation sets, and the
// stack asks during attestation whether the device's DAC or PAI is in one of them.
//
// Thread safety: safe for concurrent use. setRevocationSets (main thread) replaces the sets as a
// whole under a mutex; a check (Matter thread) takes the current sets under the mutex and reads
// them without it, so a replacement never changes the sets a running check reads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "unified-matter-sdk/credentials/RevocationCheckDelegate.h"

namespace matterd {

// One revocation set: the certificates of one issuer whose serial numbers are revoked, with the
// certificate that signed the revocation list. Key identifiers and serial numbers are upper-case
// hexadecimal without separators; the issuer name is the Base64 of its DER; the signer texts are
// the Base64 of DER certificates.
struct RevocationSet {
  std::string issuerSubjectKeyId;
  std::string issuerName;
  std::vector<std::string> revokedSerialNumbers;
  std::string crlSignerCert;
  // The issuer that delegated the signing to crlSignerCert, when it did.
  std::optional<std::string> crlSignerDelegator;
};

class RevocationDelegate final : public unified::RevocationCheckDelegate {
 public:
  // The stack's attestation verification results for a revoked chain.
  static constexpr std::uint32_t kPaiRevoked = 202;
  static constexpr std::uint32_t kPaiAndDacRevoked = 208;
  static constexpr std::uint32_t kDacRevoked = 302;

  RevocationDelegate();

  // Replaces every set with `sets`, in their order.
  void setRevocationSets(std::vector<RevocationSet> sets);

  // 0 when neither the DAC nor the PAI of `info` is revoked, else kDacRevoked, kPaiRevoked or
  // kPaiAndDacRevoked. A certificate whose fields cannot be read counts as not revoked.
  std::uint32_t CheckForRevokedDACChain(const unified::AttestationInformation& info) override;

 private:
  using Sets = std::vector<RevocationSet>;

  // True when `certificate` (DER) is listed in a set of `sets` that applies to it: a set of its
  // issuer name and authority key identifier whose CRL signer is that issuer. A set whose signer
  // is not a readable certificate, or is another certificate, is passed over.
  static bool isRevoked(const std::vector<std::uint8_t>& certificate, const Sets& sets);

  mutable std::mutex mutex_;
  // Never null; replaced, never changed in place. Protected by mutex_.
  std::shared_ptr<const Sets> sets_;
};

}  // namespace matterd
