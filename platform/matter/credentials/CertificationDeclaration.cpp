/*
 * Converts attestation and certification elements between structs and TLV, and signs and checks
 * the CMS envelope that carries a certification declaration. The decoders fill a local value and
 * hand it over only once the whole input is accepted, so a failed decode leaves the caller's
 * struct alone. Verification takes the key id from the envelope, looks up a certificate that
 * addTrustedSigner() must have stored beforehand, and returns the signed content as plain bytes,
 * the form decodeCertificationElements() takes. Signing produces envelopes of the shape that
 * verification demands.
 */
#include "platform/matter/credentials/CertificationDeclaration.h"

#include <openssl/bio.h>
#include <openssl/cms.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::credentials {
namespace {

using tlv::contextTag;
using tlv::ElementType;
using CmsPtr = crypto::OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using X509Ptr = crypto::OpenSslPtr<X509, X509_free>;
using BioPtr = crypto::OpenSslPtr<BIO, BIO_free_all>;

// Attestation elements.
constexpr uint8_t kDeclarationTag = 1;
constexpr uint8_t kNonceTag = 2;
constexpr uint8_t kTimestampTag = 3;
constexpr uint8_t kFirmwareTag = 4;
// Certification elements.
enum : uint8_t {
  // The position is the tag number, from 0 here to 11 for kAuthorizedPaaList, so inserting or
  // reordering a name changes the encoding of those after it.
  kFormatVersion,
  kVendorId,
  kProductIds,
  kDeviceTypeId,
  kCertificateId,
  kSecurityLevel,
  kSecurityInformation,
  kVersionNumber,
  kCertificationType,
  kDacOriginVendorId,
  kDacOriginProductId,
  kAuthorizedPaaList,
};
constexpr size_t kMaxProductIds = 100;

// Callers see this one code for malformed input, whichever TLV error lay behind it.
Error invalid() { return Error(errors::kInvalidArgument); }

// The stack only: its certificates have owners of their own.
void freeCertificateStack(STACK_OF(X509) * stack) { sk_X509_free(stack); }

// Runs the put steps in order, stopping at the first failure.
template <typename... Steps>
Error all(Steps&&... steps) {
  // The fold below runs from left to right and, once a step has failed, calls none of the later
  // ones. The trailing 0 gives both branches of the conditional the same type.
  Error result;
  ((result.ok() ? (result = steps(), 0) : 0), ...);
  return result;
}

// Demands the field as the very next member, so a missing or reordered one fails. The range
// follows from T: get() refuses a number that does not fit the caller's field.
template <typename T>
Error readNumber(tlv::TLVReader& reader, uint8_t tag, T& out) {
  if (!reader.next().ok() || reader.getTag() != contextTag(tag) || !reader.get(out).ok()) return invalid();
  return Error();
}

// The caller has already moved to the array with next(). On success the array is the current
// element again, so the caller's following next() goes on behind it.
Error readArray(tlv::TLVReader& reader, const std::function<Error(tlv::TLVReader&)>& member) {
  if (reader.getType() != ElementType::kArray || !reader.enterContainer().ok()) return invalid();
  Error step;
  while ((step = reader.next()).ok()) {
    // Returns with the array still entered; after an error the reader's position is of no more use
    // and the callers give up on it.
    if (Error e = member(reader); !e.ok()) return e;
  }
  // The loop also stops on a malformed member, and just the regular end counts as success.
  if (step.code() != tlv::kEndOfTlv) return invalid();
  return reader.exitContainer();
}

// Throws because it initialises function-local statics that are returned by reference, with no way
// to report an Error. When it throws, the static stays uninitialised and the next call tries
// again.
CertificationDeclarationSigner makeSigner() {
  CertificationDeclarationSigner signer;
  crypto::CertificateRequest request;
  request.serialNumber = {0x01};
  // Adding the epoch offset back gives 0xFFFFFFFF, so the end of validity still fits 32 bits in
  // either epoch.
  request.validityEnd = 0xFFFFFFFFu - static_cast<uint32_t>(crypto::kMatterEpochOffsetSeconds);
  if (!signer.keypair.initialize().ok() ||
      !crypto::newRootCertificate(request, signer.keypair, signer.certificate).ok()) {
    throw std::runtime_error("cannot build a certification declaration signer");
  }
  return signer;
}

// d2i_X509() advances the pointer it is given, hence the local cursor. The result is null when the
// bytes do not parse, which callers must check.
X509Ptr parseCertificate(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

}  // namespace

// The declaration, nonce and timestamp must come first and in this order; what follows them is
// optional.
Error decodeAttestationElements(std::span<const uint8_t> tlvElements, AttestationElements& out) {
  tlv::TLVReader reader;
  reader.init(tlvElements);
  if (!reader.next(ElementType::kStructure, tlv::anonymousTag()).ok() || !reader.enterContainer().ok()) return invalid();
  AttestationElements elements;
  std::span<const uint8_t> bytes;
  if (!reader.next(ElementType::kByteString, contextTag(kDeclarationTag)).ok() || !reader.getBytes(bytes).ok()) {
    return invalid();
  }
  // getBytes() gives a view into tlvElements; assign() copies it, so the result does not depend on
  // the input's lifetime and `bytes` can be reused.
  elements.certificationDeclaration.assign(bytes.begin(), bytes.end());
  if (!reader.next(ElementType::kByteString, contextTag(kNonceTag)).ok() || !reader.getBytes(bytes).ok()) return invalid();
  elements.attestationNonce.assign(bytes.begin(), bytes.end());
  if (Error e = readNumber(reader, kTimestampTag, elements.timestamp); !e.ok()) return e;
  Error step;
  while ((step = reader.next()).ok()) {
    // Vendor-reserved members (profile tags) may follow; only the firmware information is read.
    if (reader.getTag() != contextTag(kFirmwareTag)) continue;
    if (!reader.getBytes(bytes).ok()) return invalid();
    elements.firmwareInformation.assign(bytes.begin(), bytes.end());
  }
  // The operands run in order: the members ended regularly, the structure is left, and nothing
  // follows it at the top level.
  if (step.code() != tlv::kEndOfTlv || !reader.exitContainer().ok() || reader.next().code() != tlv::kEndOfTlv) {
    return invalid();
  }
  out = std::move(elements);
  return Error();
}

Error encodeAttestationElements(const AttestationElements& elements, std::vector<uint8_t>& out) {
  tlv::TLVWriter w;
  // Each step is a lambda so that all() can hold it back after a failure; plain arguments would be
  // evaluated before the call.
  Error e = all([&] { return w.startContainer(tlv::anonymousTag(), ElementType::kStructure); },
                [&] { return w.putBytes(contextTag(kDeclarationTag), elements.certificationDeclaration); },
                [&] { return w.putBytes(contextTag(kNonceTag), elements.attestationNonce); },
                [&] { return w.putUnsigned(contextTag(kTimestampTag), elements.timestamp); },
                [&] {
                  // Empty firmware information is left out altogether, which the decoder accepts.
                  return elements.firmwareInformation.empty()
                             ? Error()
                             : w.putBytes(contextTag(kFirmwareTag), elements.firmwareInformation);
                },
                [&] { return w.endContainer(); });
  return e.ok() ? w.finalize(out) : e;
}

// Tags 0 to 8 are required in ascending order, then 9 to 11 may follow in any order. Unlike the
// attestation elements, an unknown member makes the whole input invalid.
Error decodeCertificationElements(std::span<const uint8_t> tlvElements, CertificationElements& out) {
  tlv::TLVReader reader;
  reader.init(tlvElements);
  if (!reader.next(ElementType::kStructure, tlv::anonymousTag()).ok() || !reader.enterContainer().ok()) return invalid();
  CertificationElements cd;
  if (Error e = readNumber(reader, kFormatVersion, cd.formatVersion); !e.ok()) return e;
  if (Error e = readNumber(reader, kVendorId, cd.vendorId); !e.ok()) return e;
  // Only the tag is checked here, because readArray() checks the type and expects the array to be
  // current.
  if (!reader.next().ok() || reader.getTag() != contextTag(kProductIds)) return invalid();
  Error products = readArray(reader, [&](tlv::TLVReader& r) {
    uint16_t productId = 0;
    // The size is tested before the append, so 100 ids are accepted and the 101st is refused.
    if (!r.get(productId).ok() || cd.productIds.size() == kMaxProductIds) return invalid();
    cd.productIds.push_back(productId);
    return Error();
  });
  // At least one product id is required, so an empty array fails although it is well-formed TLV.
  if (!products.ok() || cd.productIds.empty()) return invalid();
  if (Error e = readNumber(reader, kDeviceTypeId, cd.deviceTypeId); !e.ok()) return e;
  std::string_view certificateId;
  if (!reader.next(ElementType::kUTF8String, contextTag(kCertificateId)).ok() || !reader.getString(certificateId).ok()) {
    return invalid();
  }
  cd.certificateId = certificateId;
  if (Error e = readNumber(reader, kSecurityLevel, cd.securityLevel); !e.ok()) return e;
  if (Error e = readNumber(reader, kSecurityInformation, cd.securityInformation); !e.ok()) return e;
  if (Error e = readNumber(reader, kVersionNumber, cd.versionNumber); !e.ok()) return e;
  if (Error e = readNumber(reader, kCertificationType, cd.certificationType); !e.ok()) return e;
  Error step;
  while ((step = reader.next()).ok()) {
    // The comparisons below cover the tag's form as well as its number, so a profile tag numbered
    // 9 is not taken for kDacOriginVendorId.
    const tlv::Tag tag = reader.getTag();
    uint16_t id = 0;
    if (tag == contextTag(kDacOriginVendorId) || tag == contextTag(kDacOriginProductId)) {
      if (!reader.get(id).ok()) return invalid();
      (tag == contextTag(kDacOriginVendorId) ? cd.dacOriginVendorId : cd.dacOriginProductId) = id;
    } else if (tag == contextTag(kAuthorizedPaaList)) {
      Error list = readArray(reader, [&](tlv::TLVReader& r) {
        std::span<const uint8_t> keyId;
        // The length check comes before the copy: it makes the key id fill the 20-byte entry
        // exactly, neither overrunning it nor leaving zeros at its end.
        if (!r.getBytes(keyId).ok() || keyId.size() != 20) return invalid();
        std::array<uint8_t, 20> entry{};
        std::copy(keyId.begin(), keyId.end(), entry.begin());
        cd.authorizedPaaList.push_back(entry);
        return Error();
      });
      if (!list.ok()) return invalid();
    } else {
      return invalid();
    }
  }
  // The two origin ids must be both present or both absent. The rest makes sure that the input
  // ends with this structure.
  if (step.code() != tlv::kEndOfTlv || cd.dacOriginVendorId.has_value() != cd.dacOriginProductId.has_value() ||
      !reader.exitContainer().ok() || reader.next().code() != tlv::kEndOfTlv) {
    return invalid();
  }
  out = std::move(cd);
  return Error();
}

Error encodeCertificationElements(const CertificationElements& cd, std::vector<uint8_t>& out) {
  tlv::TLVWriter w;
  // The first group stops at the opened product array, because its members need a loop. From here
  // on `e` carries the first failure past the remaining steps, and finalize() runs only when there
  // was none.
  Error e = all([&] { return w.startContainer(tlv::anonymousTag(), ElementType::kStructure); },
                [&] { return w.putUnsigned(contextTag(kFormatVersion), cd.formatVersion); },
                [&] { return w.putUnsigned(contextTag(kVendorId), cd.vendorId); },
                [&] { return w.startContainer(contextTag(kProductIds), ElementType::kArray); });
  for (uint16_t productId : cd.productIds) {
    if (e.ok()) e = w.putUnsigned(tlv::anonymousTag(), productId);
  }
  if (e.ok()) {
    e = all([&] { return w.endContainer(); }, [&] { return w.putUnsigned(contextTag(kDeviceTypeId), cd.deviceTypeId); },
            [&] { return w.putString(contextTag(kCertificateId), cd.certificateId); },
            [&] { return w.putUnsigned(contextTag(kSecurityLevel), cd.securityLevel); },
            [&] { return w.putUnsigned(contextTag(kSecurityInformation), cd.securityInformation); },
            [&] { return w.putUnsigned(contextTag(kVersionNumber), cd.versionNumber); },
            [&] { return w.putUnsigned(contextTag(kCertificationType), cd.certificationType); });
  }
  // The decoder accepts the two origin ids only as a pair, so callers should set both or neither.
  if (e.ok() && cd.dacOriginVendorId) e = w.putUnsigned(contextTag(kDacOriginVendorId), *cd.dacOriginVendorId);
  if (e.ok() && cd.dacOriginProductId) e = w.putUnsigned(contextTag(kDacOriginProductId), *cd.dacOriginProductId);
  // An empty list is omitted rather than written as an empty array; the decoder reads its absence
  // as no entries.
  if (e.ok() && !cd.authorizedPaaList.empty()) {
    e = w.startContainer(contextTag(kAuthorizedPaaList), ElementType::kArray);
    for (const auto& keyId : cd.authorizedPaaList) {
      if (e.ok()) e = w.putBytes(tlv::anonymousTag(), keyId);
    }
    if (e.ok()) e = w.endContainer();
  }
  if (e.ok()) e = w.endContainer();
  return e.ok() ? w.finalize(out) : e;
}

Error CertificationDeclarationKeyStore::addTrustedSigner(std::span<const uint8_t> certificate) {
  Signer signer;
  // The key is extracted just to prove that the certificate holds a usable one, and is then
  // discarded; what gets stored is the key id and the certificate.
  crypto::P256PublicKey key{};
  if (!crypto::extractSubjectKeyId(certificate, signer.keyId).ok() || !crypto::extractPublicKey(certificate, key).ok()) {
    return invalid();
  }
  signer.certificate.assign(certificate.begin(), certificate.end());
  signers_.push_back(std::move(signer));
  return Error();
}

// The pointer refers to the store's own copy, so use it before the store changes or goes away.
// When two signers share a key id, the one added first is returned.
const std::vector<uint8_t>* CertificationDeclarationKeyStore::findSigner(std::span<const uint8_t> keyId) const {
  for (const auto& signer : signers_) {
    // The four-iterator form compares lengths too, so a key id that is merely a prefix does not
    // match.
    if (std::equal(keyId.begin(), keyId.end(), signer.keyId.begin(), signer.keyId.end())) return &signer.certificate;
  }
  return nullptr;
}

// Checks the format, then the signer's identity, then the signature, and returns at the first
// failure. `content` is written only for kValid.
DeclarationSignatureCheck verifyCertificationDeclaration(std::span<const uint8_t> envelope,
                                                         const CertificationDeclarationKeyStore& store,
                                                         std::vector<uint8_t>& content) {
  using Check = DeclarationSignatureCheck;
  const unsigned char* cursor = envelope.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(envelope.size())));
  // d2i stops after one object, so the cursor must have reached the end of the envelope; otherwise
  // extra bytes follow it.
  if (!cms || cursor != envelope.data() + envelope.size() || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    return Check::kInvalidFormat;
  }
  ASN1_OCTET_STRING** embedded = CMS_get0_content(cms.get());
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  // A null inner pointer means a detached signature, with no content in the envelope. Exactly one
  // signer is accepted, so the result speaks for a single key.
  if (embedded == nullptr || *embedded == nullptr || signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
    return Check::kInvalidFormat;
  }
  CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signers, 0);
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* digestObject = nullptr;
  if (digest != nullptr) X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
  // SHA-256 is the one digest accepted, and it is checked before any signature work.
  if (digestObject == nullptr || OBJ_obj2nid(digestObject) != NID_sha256) return Check::kInvalidFormat;
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  // CMS names a signer either by key id or by issuer and serial number. With the second kind keyId
  // stays null, and the store could not be searched.
  if (CMS_SignerInfo_get0_signer_id(signerInfo, &keyId, &issuer, &serial) != 1 || keyId == nullptr) {
    return Check::kNoKeyId;
  }
  const std::vector<uint8_t>* signerCertificate =
      store.findSigner(std::span(ASN1_STRING_get0_data(keyId), static_cast<size_t>(ASN1_STRING_length(keyId))));
  if (signerCertificate == nullptr) return Check::kSignerNotFound;
  X509Ptr certificate = parseCertificate(*signerCertificate);
  // The stack borrows the certificate, which `certificate` still owns. The custom deleter frees
  // the stack alone, since freeing its entries as well would release the certificate twice.
  crypto::OpenSslPtr<STACK_OF(X509), freeCertificateStack> certificates(sk_X509_new_null());
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!certificate || !certificates || !out || sk_X509_push(certificates.get(), certificate.get()) <= 0) {
    return Check::kInvalidFormat;
  }
  // Only the store's certificate may sign: none carried in the message is looked at.
  const unsigned flags = CMS_BINARY | CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY;
  // CMS_verify() writes the signed content to `out` while it checks, so the result is read from
  // there and not from the envelope.
  if (CMS_verify(cms.get(), certificates.get(), nullptr, nullptr, out.get(), flags) != 1) {
    return Check::kInvalidSignature;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  // The memory belongs to the BIO and goes away with it, so it is copied before returning.
  content.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + length);
  return Check::kValid;
}

// Built on the first call and shared afterwards; C++ makes the initialisation of a local static
// safe against concurrent first calls. That first call can throw.
const CertificationDeclarationSigner& getCertificationDeclarationSigner() {
  static const CertificationDeclarationSigner signer = makeSigner();
  return signer;
}

// Holds a static of its own, so makeSigner() runs separately for it and the two signers are
// distinct objects.
const CertificationDeclarationSigner& getTestCertificationDeclarationSigner() {
  static const CertificationDeclarationSigner signer = makeSigner();
  return signer;
}

Error signCertificationDeclaration(std::span<const uint8_t> content, const CertificationDeclarationSigner& signer,
                                   std::vector<uint8_t>& envelope) {
  X509Ptr certificate = parseCertificate(signer.certificate);
  BioPtr input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // CMS_PARTIAL leaves the structure open, so that the signer can be added with a chosen digest
  // and flags and CMS_final() can sign afterwards. Without CMS_DETACHED the content is embedded,
  // as verification requires.
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_NOCERTS));
  // The null checks come first and || stops at the first failure, so the CMS calls get valid
  // objects. CMS_USE_KEYID is essential, since verification answers kNoKeyId to any other signer
  // identifier; CMS_NOATTR signs the content directly, and CMS_NOCERTS leaves the certificate out.
  if (!certificate || !input || !cms ||
      CMS_add1_signer(cms.get(), certificate.get(), signer.keypair.evpKey(), EVP_sha256(),
                      CMS_NOATTR | CMS_USE_KEYID | CMS_NOCERTS) == nullptr ||
      CMS_final(cms.get(), input.get(), nullptr, CMS_BINARY) != 1) {
    return Error(errors::kInternal);
  }
  // With a null output the call only measures. The second call writes into the resized buffer and
  // advances its pointer, hence the separate cursor.
  const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
  if (length <= 0) return Error(errors::kInternal);
  envelope.resize(static_cast<size_t>(length));
  unsigned char* cursor = envelope.data();
  i2d_CMS_ContentInfo(cms.get(), &cursor);
  return Error();
}

}  // namespace matter::credentials
