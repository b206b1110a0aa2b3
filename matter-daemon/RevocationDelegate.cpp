/*
 * Decides whether the two certificates of a device attestation, the DAC and the PAI, appear in a
 * list of revocation sets. The list is immutable and held by a shared pointer: setRevocationSets
 * swaps in a new one under the mutex, and a check takes its own reference and works without the
 * lock. For each certificate, isRevoked looks for sets with the same issuer, has classifySigner
 * confirm that the set's signer is that issuer, and only then searches the serial numbers.
 */
#include "matter-daemon/RevocationDelegate.h"

#include <algorithm>
#include <utility>

#include "matter-daemon/HexText.h"
#include "matter-daemon/rpc/Log.h"
#include "platform/matter/core/Base64.h"
#include "platform/matter/crypto/CertificateFields.h"
#include "platform/matter/crypto/MatterCertificates.h"

namespace matterd {
namespace {

constexpr const char* kTag = "RevocationDelegate";

// The limits of the stack's fixed buffers for the fields read here.
constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kMaxSerialNumberLength = 20;
constexpr std::size_t kKeyIdentifierLength = 20;
// The longest signer text: Base64 of at most 600 bytes of certificate.
constexpr std::size_t kMaxSignerTextLength = 801;

// The fields of a certificate that decide whether a set applies to it.
struct IssuerFields {
  std::vector<std::uint8_t> issuerName;
  std::vector<std::uint8_t> authorityKeyId;
  std::string issuerNameText;  // Base64 of issuerName
  std::string authorityKeyIdText;
  std::string serialNumberText;
};

// Yields either all the fields or nothing: one that is missing, too long or, for the key
// identifier, not exactly 20 bytes gives nullopt.
std::optional<IssuerFields> readIssuerFields(const std::vector<std::uint8_t>& certificate) {
  IssuerFields fields;
  std::vector<std::uint8_t> serial;
  if (!matter::crypto::extractIssuerName(certificate, fields.issuerName).ok() ||
      fields.issuerName.size() > kMaxNameLength ||
      !matter::crypto::extractSerialNumber(certificate, serial).ok() ||
      serial.size() > kMaxSerialNumberLength ||
      !matter::crypto::extractAuthorityKeyId(certificate, fields.authorityKeyId).ok() ||
      fields.authorityKeyId.size() != kKeyIdentifierLength) {
    return std::nullopt;
  }
  // The sets hold these values as text and isRevoked compares them as strings, so the forms must
  // agree exactly: Base64 for the name and upper-case hex for the other two. A set with lower-case
  // hex would not match.
  fields.issuerNameText = matter::base64Encode(fields.issuerName);
  fields.authorityKeyIdText = upperHex(fields.authorityKeyId);
  fields.serialNumberText = upperHex(serial);
  return fields;
}

// Both `other` and `unreadable` make the caller skip the set; they are kept apart so that the log
// can name the reason.
enum class Signer { issuer, other, unreadable };

// Whether the set's CRL signer (its delegator when it has one) is the certificate's issuer: the
// signer's subject name and subject key identifier, read from the decoded certificate, equal the
// certificate's issuer name and authority key identifier.
Signer classifySigner(const RevocationSet& set, const IssuerFields& fields) {
  const std::string& text = set.crlSignerDelegator ? *set.crlSignerDelegator : set.crlSignerCert;
  // Checked before decoding, so an oversized text costs no decoding work.
  if (text.size() > kMaxSignerTextLength) return Signer::unreadable;
  const std::optional<std::vector<std::uint8_t>> signer = matter::base64Decode(text);
  std::vector<std::uint8_t> subject;
  std::vector<std::uint8_t> keyId;
  if (!signer || !matter::crypto::extractSubjectName(*signer, subject).ok() ||
      subject.size() > kMaxNameLength ||
      !matter::crypto::extractSubjectKeyId(*signer, keyId).ok() ||
      keyId.size() != kKeyIdentifierLength) {
    return Signer::unreadable;
  }
  // Both must agree, name and key: a signer with the same name but another key counts as `other`.
  // The raw bytes are compared here, not the text forms.
  return subject == fields.issuerName && keyId == fields.authorityKeyId ? Signer::issuer
                                                                         : Signer::other;
}

}  // namespace

// Starts with an empty list instead of a null pointer, so a check made before any sets arrive can
// dereference it.
RevocationDelegate::RevocationDelegate() : sets_(std::make_shared<const Sets>()) {}

void RevocationDelegate::setRevocationSets(std::vector<RevocationSet> sets) {
  auto replacement = std::make_shared<const Sets>(std::move(sets));
  // Taken now because the move below leaves `replacement` null. The list itself is built before
  // the lock is taken, which keeps the locked part to a pointer swap.
  const std::size_t count = replacement->size();
  {
    std::lock_guard lock(mutex_);
    sets_ = std::move(replacement);
  }
  rpc::logInfo(kTag, "Set %zu revocation sets", count);
}

std::uint32_t RevocationDelegate::CheckForRevokedDACChain(
    const unified::AttestationInformation& info) {
  std::shared_ptr<const Sets> sets;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps this list alive if it is replaced during the check, and both
    // certificates are judged against the same list.
    sets = sets_;
  }
  const bool isDacRevoked = isRevoked(info.dacDer, *sets);
  const bool isPaiRevoked = isRevoked(info.paiDer, *sets);
  rpc::logInfo(kTag, "CheckForRevokedDACChain: isDacRevoked=%d, isPaiRevoked=%d", isDacRevoked,
               isPaiRevoked);
  // The combined case must be tested first, or a chain with both revoked would be reported as a
  // revoked DAC only.
  if (isDacRevoked && isPaiRevoked) return kPaiAndDacRevoked;
  if (isDacRevoked) return kDacRevoked;
  if (isPaiRevoked) return kPaiRevoked;
  return 0;
}

bool RevocationDelegate::isRevoked(const std::vector<std::uint8_t>& certificate,
                                   const Sets& sets) {
  if (sets.empty()) return false;
  // Read once and reused for each set. A certificate whose fields cannot be read matches no set,
  // so the result is false.
  const std::optional<IssuerFields> fields = readIssuerFields(certificate);
  if (!fields) return false;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const RevocationSet& set = sets[i];
    // These plain text comparisons come first, so that a signer certificate is decoded only for
    // sets that name this issuer.
    if (set.issuerName != fields->issuerNameText ||
        set.issuerSubjectKeyId != fields->authorityKeyIdText) {
      continue;
    }
    // Inside the switch, `continue` moves on to the next set, while the `break` for `issuer`
    // leaves only the switch and reaches the serial number search.
    switch (classifySigner(set, *fields)) {
      case Signer::unreadable:
        rpc::logWarn(kTag, "Skipping revocation set %zu: its CRL signer is not a readable certificate", i);
        continue;
      case Signer::other:
        rpc::logWarn(kTag, "Skipping revocation set %zu: its CRL signer is not the certificate's issuer", i);
        continue;
      case Signer::issuer:
        break;
    }
    const auto& serials = set.revokedSerialNumbers;
    // A serial number that is not found does not end the loop, since several sets may name the
    // same issuer and a later one may list it.
    if (std::find(serials.begin(), serials.end(), fields->serialNumberText) != serials.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace matterd
