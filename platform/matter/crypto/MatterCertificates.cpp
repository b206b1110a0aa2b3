/*
 * Builds, signs and reads X.509 certificates through OpenSSL, and derives a compressed fabric id
 * from a root public key. The four creation functions end in issue, which sets the fields, adds
 * extensions chosen by Kind, signs with ECDSA-SHA256 and writes DER; those with a separate issuer
 * pass through issueUnder first, to parse its certificate. The ids in a subject name are written
 * as fixed-width hexadecimal text by addAttribute and read back by parseHex, so the two must agree
 * on the format. The reading functions parse the DER afresh on each call, and no state is kept
 * between calls.
 */
#include "platform/matter/crypto/MatterCertificates.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::crypto {
namespace {

using X509Ptr = OpenSslPtr<X509, X509_free>;
using NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// The Matter operational attribute types under the Matter private enterprise arc.
constexpr const char* kNodeIdOid = "1.3.6.1.4.1.37244.1.1";
constexpr const char* kIcacIdOid = "1.3.6.1.4.1.37244.1.3";
constexpr const char* kRcacIdOid = "1.3.6.1.4.1.37244.1.4";
constexpr const char* kFabricIdOid = "1.3.6.1.4.1.37244.1.5";
constexpr const char* kCatOid = "1.3.6.1.4.1.37244.1.6";
// These two sit in the arc ending in 2, outside the prefix that extractSubjectDN tests for, so
// that function checks their values separately.
constexpr const char* kVendorIdOid = "1.3.6.1.4.1.37244.2.1";
constexpr const char* kProductIdOid = "1.3.6.1.4.1.37244.2.2";

// Selects the extensions in issue. kRoot and kIntermediate become CAs that may sign certificates
// and CRLs; the other two may only make digital signatures, and kNode alone gains the extended key
// usages.
enum class Kind { kRoot, kIntermediate, kNode, kDeviceAttestation };

// d2i_X509 advances the pointer it is given, hence the local cursor. Malformed DER gives a null
// pointer, which callers must test.
X509Ptr parse(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// Appends value as upper-case hexadecimal text, zero-padded to hexDigits: 0x1234 with 16 digits
// becomes "0000000000001234", with 4 it is "1234".
bool addAttribute(X509_NAME* name, const char* oid, uint64_t value, int hexDigits) {
  ObjectPtr object(OBJ_txt2obj(oid, 1));
  // Room for the 16 digits of the largest 64-bit value and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%0*llX", hexDigits, static_cast<unsigned long long>(value));
  // The two -1 arguments take the length from the terminator and append at the end; the final 0
  // starts a new name part, so each part holds one attribute.
  return object && X509_NAME_add_entry_by_OBJ(name, object.get(), MBSTRING_UTF8,
                                              reinterpret_cast<const unsigned char*>(text), -1, -1, 0) == 1;
}

// Adds the attributes that are present in a fixed order, which becomes their order in the encoded
// name. More than three CATs or a failed addition gives null; a name with nothing set gives an
// empty name, not a failure.
NamePtr buildName(const MatterDistinguishedName& dn) {
  NamePtr name(X509_NAME_new());
  bool ok = name != nullptr && dn.cats.size() <= 3;
  if (ok && dn.rcacId) ok = addAttribute(name.get(), kRcacIdOid, *dn.rcacId, 16);
  if (ok && dn.icacId) ok = addAttribute(name.get(), kIcacIdOid, *dn.icacId, 16);
  if (ok && dn.nodeId) ok = addAttribute(name.get(), kNodeIdOid, *dn.nodeId, 16);
  if (ok && dn.fabricId) ok = addAttribute(name.get(), kFabricIdOid, *dn.fabricId, 16);
  for (uint32_t cat : dn.cats) ok = ok && addAttribute(name.get(), kCatOid, cat, 8);
  if (ok && dn.vendorId) ok = addAttribute(name.get(), kVendorIdOid, *dn.vendorId, 4);
  if (ok && dn.productId) ok = addAttribute(name.get(), kProductIdOid, *dn.productId, 4);
  return ok ? std::move(name) : nullptr;
}

// X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
bool addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// The parameters point at the bytes of key without copying them, so key must stay alive until
// EVP_PKEY_fromdata returns. Returns null on failure.
PkeyPtr publicKeyObject(const P256PublicKey& key) {
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_end()};
  OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* result = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &result, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return PkeyPtr(result);
}

// A null issuer means self-signed: the subject name serves as issuer name too, and the authority
// key identifier comes from the certificate itself. On any error der is left as it was.
Error issue(Kind kind, const CertificateRequest& request, EVP_PKEY* subjectKey, X509* issuer,
            const P256Keypair& issuerKey, std::vector<uint8_t>& der) {
  // A serial number takes 1 to 20 bytes, and a validity that starts and ends at the same second is
  // accepted.
  if (subjectKey == nullptr || !issuerKey.isInitialized() || request.serialNumber.empty() ||
      request.serialNumber.size() > 20 || request.validityEnd < request.validityStart) {
    return Error(errors::kInvalidArgument);
  }
  X509Ptr certificate(X509_new());
  NamePtr subject = buildName(request.subject);
  if (!certificate || !subject) return Error(errors::kInvalidArgument);

  // The bytes are read as an unsigned big-endian number, so leading zeros vanish: 00 12 gives the
  // same serial as 12.
  OpenSslPtr<BIGNUM, BN_free> serial(
      BN_bin2bn(request.serialNumber.data(), static_cast<int>(request.serialNumber.size()), nullptr));
  ASN1_INTEGER* serialField = X509_get_serialNumber(certificate.get());
  // Version is stored counting from zero, so 2 means v3. The offset moves the validity times from
  // the Matter epoch to the Unix epoch that ASN1_TIME_set expects.
  bool ok = serial && BN_to_ASN1_INTEGER(serial.get(), serialField) != nullptr &&
            X509_set_version(certificate.get(), 2) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(certificate.get()),
                          static_cast<time_t>(request.validityStart + kMatterEpochOffsetSeconds)) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(certificate.get()),
                          static_cast<time_t>(request.validityEnd + kMatterEpochOffsetSeconds)) != nullptr &&
            X509_set_subject_name(certificate.get(), subject.get()) == 1 &&
            X509_set_issuer_name(certificate.get(),
                                 issuer != nullptr ? X509_get_subject_name(issuer) : subject.get()) == 1 &&
            X509_set_pubkey(certificate.get(), subjectKey) == 1;

  // The context tells the "hash" and "keyid" extensions which certificates to take keys from, so
  // the subject public key must already be set.
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
  const bool isCa = kind == Kind::kRoot || kind == Kind::kIntermediate;
  ok = ok && addExtension(certificate.get(), &context, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
  ok = ok && addExtension(certificate.get(), &context, NID_key_usage,
                          isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  if (kind == Kind::kNode) {
    ok = ok && addExtension(certificate.get(), &context, NID_ext_key_usage, "critical,clientAuth,serverAuth");
  }
  // The subject key identifier has to precede the authority one: a root is its own issuer, and
  // "keyid:always" fails if it finds no identifier there.
  ok = ok && addExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
  ok = ok && addExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers every field and extension. X509_sign returns
  // the signature size, hence the comparison with zero.
  ok = ok && X509_sign(certificate.get(), issuerKey.evpKey(), EVP_sha256()) > 0;
  if (!ok) return Error(errors::kInternal);

  // The first call only measures. The second writes and advances its pointer, so it gets a cursor
  // of its own.
  const int length = i2d_X509(certificate.get(), nullptr);
  if (length <= 0) return Error(errors::kInternal);
  der.resize(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  i2d_X509(certificate.get(), &cursor);
  return Error();
}

// issuerKey must belong to issuerCertificate: the issuer name and key identifier come from the
// certificate but the signature from the key, and isSignedBy rejects the result of a mismatched
// pair.
Error issueUnder(Kind kind, const CertificateRequest& request, const P256PublicKey& subjectKey,
                 std::span<const uint8_t> issuerCertificate, const P256Keypair& issuerKey, std::vector<uint8_t>& der) {
  X509Ptr issuer = parse(issuerCertificate);
  PkeyPtr key = publicKeyObject(subjectKey);
  if (!issuer || !key) return Error(errors::kInvalidArgument);
  return issue(kind, request, key.get(), issuer.get(), issuerKey, der);
}

// Accepts 1 to 16 digits, upper case only; the limit keeps the shifts within 64 bits. "1F" gives
// 1, then 1 * 16 + 15 = 31.
std::optional<uint64_t> parseHex(const ASN1_STRING* value) {
  const int length = ASN1_STRING_length(value);
  if (length <= 0 || length > 16) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<size_t>(length));
  uint64_t result = 0;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    result = result << 4 | static_cast<uint64_t>(digit);
  }
  return result;
}

}  // namespace

// The same key is both subject and signer, and the null issuer makes the certificate self-signed.
Error newRootCertificate(const CertificateRequest& request, const P256Keypair& key, std::vector<uint8_t>& der) {
  return issue(Kind::kRoot, request, key.evpKey(), nullptr, key, der);
}

Error newIntermediateCertificate(const CertificateRequest& request, const P256PublicKey& subjectKey,
                                 std::span<const uint8_t> issuerCertificate, const P256Keypair& issuerKey,
                                 std::vector<uint8_t>& der) {
  return issueUnder(Kind::kIntermediate, request, subjectKey, issuerCertificate, issuerKey, der);
}

Error newNodeOperationalCertificate(const CertificateRequest& request, const P256PublicKey& subjectKey,
                                    std::span<const uint8_t> issuerCertificate, const P256Keypair& issuerKey,
                                    std::vector<uint8_t>& der) {
  return issueUnder(Kind::kNode, request, subjectKey, issuerCertificate, issuerKey, der);
}

Error newDeviceAttestationCertificate(const CertificateRequest& request, const P256PublicKey& subjectKey,
                                      std::span<const uint8_t> issuerCertificate, const P256Keypair& issuerKey,
                                      std::vector<uint8_t>& der) {
  return issueUnder(Kind::kDeviceAttestation, request, subjectKey, issuerCertificate, issuerKey, der);
}

// The identifier belongs to the parsed certificate, so its bytes are copied out before that is
// freed. A certificate without the extension gives kNotFound, a malformed one kInvalidArgument.
Error extractSubjectKeyId(std::span<const uint8_t> certificate, std::vector<uint8_t>& keyId) {
  X509Ptr parsed = parse(certificate);
  if (!parsed) return Error(errors::kInvalidArgument);
  const ASN1_OCTET_STRING* identifier = X509_get0_subject_key_id(parsed.get());
  if (identifier == nullptr) return Error(errors::kNotFound);
  const uint8_t* bytes = ASN1_STRING_get0_data(identifier);
  keyId.assign(bytes, bytes + ASN1_STRING_length(identifier));
  return Error();
}

// name is cleared once the certificate parses and then filled entry by entry, so read it only on
// success. A repeated id keeps its last value, while CATs accumulate.
Error extractSubjectDN(std::span<const uint8_t> certificate, MatterDistinguishedName& name) {
  X509Ptr parsed = parse(certificate);
  if (!parsed) return Error(errors::kInvalidArgument);
  name = {};
  X509_NAME* subject = X509_get_subject_name(parsed.get());
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    char oid[64];
    // The final 1 asks for the dotted number even where OpenSSL knows a name, so the comparisons
    // below work on the constants.
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
    const std::string_view type(oid);
    // Tried on every attribute, so an ordinary one such as a common name may give no value; that
    // is an error only for the Matter types below.
    auto value = parseHex(X509_NAME_ENTRY_get_data(entry));
    if (type == kNodeIdOid) name.nodeId = value;
    if (type == kFabricIdOid) name.fabricId = value;
    if (type == kRcacIdOid) name.rcacId = value;
    if (type == kIcacIdOid) name.icacId = value;
    if (type == kCatOid && value) name.cats.push_back(static_cast<uint32_t>(*value));
    // Must stay ahead of the two assignments that dereference value. FFF1 passes; 10000 exceeds 16
    // bits and is refused.
    if ((type == kVendorIdOid || type == kProductIdOid) && (!value || *value > UINT16_MAX)) {
      return Error(errors::kInvalidArgument);
    }
    if (type == kVendorIdOid) name.vendorId = static_cast<uint16_t>(*value);
    if (type == kProductIdOid) name.productId = static_cast<uint16_t>(*value);
    if (type.starts_with("1.3.6.1.4.1.37244.1.") && !value) return Error(errors::kInvalidArgument);
  }
  return Error();
}

// The size must match exactly, so a key of another type or length gives kInvalidArgument, as does
// an unparsable certificate.
Error extractPublicKey(std::span<const uint8_t> certificate, P256PublicKey& key) {
  X509Ptr parsed = parse(certificate);
  EVP_PKEY* publicKey = parsed ? X509_get0_pubkey(parsed.get()) : nullptr;
  size_t length = 0;
  if (publicKey == nullptr ||
      EVP_PKEY_get_octet_string_param(publicKey, OSSL_PKEY_PARAM_PUB_KEY, key.data(), key.size(), &length) != 1 ||
      length != key.size()) {
    return Error(errors::kInvalidArgument);
  }
  return Error();
}

// True means only that the signature verifies under the issuer's public key; names, validity and
// extensions are not compared. X509_verify can return a negative value on error, hence the test
// for exactly 1.
bool isSignedBy(std::span<const uint8_t> certificate, std::span<const uint8_t> issuerCertificate) {
  X509Ptr parsed = parse(certificate);
  X509Ptr issuer = parse(issuerCertificate);
  EVP_PKEY* key = issuer ? X509_get0_pubkey(issuer.get()) : nullptr;
  return parsed && key != nullptr && X509_verify(parsed.get(), key) == 1;
}

// Runs HKDF-SHA256 with the fabric id as salt and the public key, less its leading format byte, as
// input key. The info text goes in without its terminator, as 16 bytes.
Error generateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId, uint64_t& compressedFabricId) {
  uint8_t salt[8];
  // Big-endian whatever the host order: fabric id 1 gives seven zero bytes and then 01.
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<uint8_t>(fabricId >> (56 - 8 * i));
  static const char kInfo[] = "CompressedFabric";
  OpenSslPtr<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  OpenSslPtr<EVP_KDF_CTX, EVP_KDF_CTX_free> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(rootPublicKey.data() + 1),
                                        rootPublicKey.size() - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo), sizeof kInfo - 1),
      OSSL_PARAM_construct_end()};
  uint8_t out[8];
  if (!context || EVP_KDF_derive(context.get(), out, sizeof out, params) != 1) return Error(errors::kInternal);
  compressedFabricId = 0;
  // The first derived byte becomes the most significant one.
  for (uint8_t byte : out) compressedFabricId = compressedFabricId << 8 | byte;
  return Error();
}

}  // namespace matter::crypto
