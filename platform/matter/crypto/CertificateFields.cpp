/*
 * Reads single fields from a DER certificate with OpenSSL. Each public function parses the bytes
 * anew through parse(), copies the field into the caller's vector and frees the certificate on
 * return, so no result points into OpenSSL memory. The output is written only after the last check
 * that can fail.
 */
#include "platform/matter/crypto/CertificateFields.h"

#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::crypto {
namespace {

using X509Ptr = OpenSslPtr<X509, X509_free>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;

// The certificate, or null when `der` does not start with exactly one whole certificate.
X509Ptr parse(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  X509Ptr parsed(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i_X509 stops after one certificate, so leftover bytes show up as a cursor that has not
  // reached the end.
  if (parsed && cursor != der.data() + der.size()) parsed.reset();
  return parsed;
}

Error encodeName(const X509_NAME* name, std::vector<uint8_t>& out) {
  const unsigned char* encoded = nullptr;
  size_t length = 0;
  if (name == nullptr || X509_NAME_get0_der(name, &encoded, &length) != 1) {
    return Error(errors::kInvalidArgument);
  }
  // The encoded bytes belong to the name, and so to the parsed certificate; they are copied before
  // it is freed.
  out.assign(encoded, encoded + length);
  return Error();
}

}  // namespace

Error extractIssuerName(std::span<const uint8_t> certificate, std::vector<uint8_t>& name) {
  X509Ptr parsed = parse(certificate);
  if (!parsed) return Error(errors::kInvalidArgument);
  return encodeName(X509_get_issuer_name(parsed.get()), name);
}

Error extractSubjectName(std::span<const uint8_t> certificate, std::vector<uint8_t>& name) {
  X509Ptr parsed = parse(certificate);
  if (!parsed) return Error(errors::kInvalidArgument);
  return encodeName(X509_get_subject_name(parsed.get()), name);
}

Error extractSerialNumber(std::span<const uint8_t> certificate, std::vector<uint8_t>& serial) {
  X509Ptr parsed = parse(certificate);
  if (!parsed) return Error(errors::kInvalidArgument);
  // Going through a BIGNUM drops the sign padding: the content 00 8F becomes the single byte 8F.
  BignumPtr value(ASN1_INTEGER_to_BN(X509_get0_serialNumber(parsed.get()), nullptr));
  if (!value || BN_is_negative(value.get())) return Error(errors::kInvalidArgument);
  // Zero has no magnitude bytes: it is written as one byte 0x00.
  const int length = std::max(BN_num_bytes(value.get()), 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  // The padding variant writes exactly `length` bytes, which is what gives zero its one byte.
  BN_bn2binpad(value.get(), bytes.data(), length);
  serial = std::move(bytes);
  return Error();
}

Error extractAuthorityKeyId(std::span<const uint8_t> certificate, std::vector<uint8_t>& keyId) {
  X509Ptr parsed = parse(certificate);
  if (!parsed) return Error(errors::kInvalidArgument);
  const ASN1_OCTET_STRING* identifier = X509_get0_authority_key_id(parsed.get());
  if (identifier == nullptr) return Error(errors::kNotFound);
  const uint8_t* bytes = ASN1_STRING_get0_data(identifier);
  keyId.assign(bytes, bytes + ASN1_STRING_length(identifier));
  return Error();
}

}  // namespace matter::crypto
