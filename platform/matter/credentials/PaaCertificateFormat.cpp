/*
 * Decides whether a DER certificate has the shape of a PAA certificate, without checking its
 * signature or validity dates. verifyPaaCertificateFormat parses the bytes and then runs the
 * helpers as one chain of conditions, so the first that fails ends the check. The helpers expect a
 * parsed certificate and do not test for null.
 */
#include "platform/matter/credentials/PaaCertificateFormat.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::credentials {
namespace {

using X509Ptr = crypto::OpenSslPtr<X509, X509_free>;
using ConstraintsPtr = crypto::OpenSslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;

constexpr int kKeyIdentifierLength = 20;

bool hasP256Key(X509* certificate) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  char group[32] = {};
  size_t length = 0;
  return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

// False for an absent extension as well as for one that is not critical.
bool isCriticalExtension(X509* certificate, int nid) {
  const int index = X509_get_ext_by_NID(certificate, nid, -1);
  return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, index)) == 1;
}

bool hasCaConstraints(X509* certificate) {
  if (!isCriticalExtension(certificate, NID_basic_constraints)) return false;
  // OpenSSL returns null here when the extension cannot be decoded or occurs more than once, and
  // both cases are refused.
  ConstraintsPtr constraints(static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr)));
  if (!constraints || constraints->ca == 0) return false;
  // A missing path length means no limit and is accepted.
  return constraints->pathlen == nullptr || ASN1_INTEGER_get(constraints->pathlen) <= 1;
}

bool hasCaKeyUsage(X509* certificate) {
  const uint32_t required = KU_KEY_CERT_SIGN | KU_CRL_SIGN;
  // X509_get_key_usage returns all bits set when the extension is absent, so its presence has to
  // be established first.
  return isCriticalExtension(certificate, NID_key_usage) &&
         (X509_get_key_usage(certificate) & required) == required;
}

bool hasKeyIdentifiers(X509* certificate) {
  const ASN1_OCTET_STRING* subject = X509_get0_subject_key_id(certificate);
  const ASN1_OCTET_STRING* authority = X509_get0_authority_key_id(certificate);
  return subject != nullptr && ASN1_STRING_length(subject) == kKeyIdentifierLength &&
         (authority == nullptr || ASN1_STRING_length(authority) == kKeyIdentifierLength);
}

}  // namespace

Error verifyPaaCertificateFormat(std::span<const uint8_t> certificate) {
  // d2i_X509 moves the cursor past what it parsed, so a cursor short of the end means trailing
  // bytes.
  const unsigned char* cursor = certificate.data();
  X509Ptr parsed(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
  // X509_get_key_usage and the key identifiers need extensions OpenSSL can read.
  const bool valid = parsed && cursor == certificate.data() + certificate.size() &&
                     X509_check_purpose(parsed.get(), -1, 0) == 1 &&
                     X509_get_version(parsed.get()) == X509_VERSION_3 &&
                     X509_get_signature_nid(parsed.get()) == NID_ecdsa_with_SHA256 &&
                     hasP256Key(parsed.get()) && hasCaConstraints(parsed.get()) &&
                     hasCaKeyUsage(parsed.get()) && hasKeyIdentifiers(parsed.get());
  return valid ? Error() : Error(errors::kInvalidArgument);
}

}  // namespace matter::credentials
