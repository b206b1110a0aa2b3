/*
 * Decides whether a device's attestation evidence holds, and whether its certificate signing
 * request data was signed with a given attestation key. One pass runs from parsing through the
 * attestation signature, the chain up to a PAA of the trust store, the ids and the nonce to the
 * signed declaration, stopping at the first failure. That failure goes straight to the caller's
 * callback, while a pass without failures moves on to the revocation step, which then delivers the
 * outcome. Declaration signers are loaded at construction and consulted when an envelope is
 * checked.
 */
#include "platform/matter/credentials/DefaultDACVerifier.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/crypto/CertificateFields.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::credentials {
namespace {

using Result = AttestationVerificationResult;
using X509Ptr = crypto::OpenSslPtr<X509, X509_free>;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRawSignatureLength = 64;  // r || s
constexpr size_t kPaaBufferSize = 1024;

X509Ptr parse(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

bool isValidNow(const X509* certificate) {
  // X509_cmp_current_time returns a negative value for a time that has passed, a positive one for
  // a time to come and 0 when the field cannot be read. The strict comparisons thus count an
  // unreadable date as not valid.
  return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

// True when `signature` (r || s) is `key`'s ECDSA-SHA256 signature over `message`.
bool verifyRawSignature(EVP_PKEY* key, std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  if (key == nullptr || signature.size() != kRawSignatureLength) return false;
  crypto::OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> parsed(ECDSA_SIG_new());
  // The first 32 bytes are r and the last 32 are s, both big-endian. ECDSA_SIG_set0 takes
  // ownership of the two numbers only when it succeeds, so the failure branch has to free them
  // itself; BN_free accepts null.
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!parsed || r == nullptr || s == nullptr || ECDSA_SIG_set0(parsed.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  // OpenSSL verifies the DER form, whose length varies: an r or s with its top bit set gets a
  // leading zero byte, so two of them take 2 + 2 * (2 + 33) = 72 bytes. The first call therefore
  // only measures, and the second writes through a cursor it moves, leaving der itself at the
  // start.
  const int length = i2d_ECDSA_SIG(parsed.get(), nullptr);
  if (length <= 0) return false;
  Bytes der(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  i2d_ECDSA_SIG(parsed.get(), &cursor);
  crypto::OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

Bytes concat(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  Bytes out(first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// The DER certificate in the file named by NORVO_MATTER_CD_TEST_SIGNER; empty when it is unset or
// cannot be read.
Bytes extraTestSigner() {
  const char* path = std::getenv("NORVO_MATTER_CD_TEST_SIGNER");
  if (path == nullptr || *path == '\0') return {};
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The trust store is kept as a bare pointer and must outlive this object; if it is null,
// verifyWithoutRevocation answers kInvalidArgument.
DefaultDACVerifier::DefaultDACVerifier(const AttestationTrustStore* trustStore, bool enableCdTestKey)
    : trustStore_(trustStore) {
  keyStore_.addTrustedSigner(getCertificationDeclarationSigner().certificate);
  if (!enableCdTestKey) return;
  keyStore_.addTrustedSigner(getTestCertificationDeclarationSigner().certificate);
  // A signer that is not a certificate is not added.
  if (const Bytes extra = extraTestSigner(); !extra.empty()) (void)keyStore_.addTrustedSigner(extra);
}

// The first failed check decides the result, so the order of steps shows in what is reported: a
// DAC that is both expired and signed by the wrong PAI gives kDacExpired, since dates are tested
// before the chain's signatures.
Result DefaultDACVerifier::verifyWithoutRevocation(const AttestationInfo& info) {
  if (info.attestationElements.empty() || info.attestationChallenge.empty() || info.attestationSignature.empty() ||
      info.paiDer.empty() || info.dacDer.empty() || info.attestationNonce.empty() || trustStore_ == nullptr) {
    return Result::kInvalidArgument;
  }
  X509Ptr dac = parse(info.dacDer);
  if (!dac) return Result::kDacFormatInvalid;
  X509Ptr pai = parse(info.paiDer);
  if (!pai) return Result::kPaiFormatInvalid;
  crypto::P256PublicKey dacKey{};
  if (!crypto::extractPublicKey(info.dacDer, dacKey).ok()) return Result::kDacFormatInvalid;

  if (info.attestationSignature.size() != kRawSignatureLength) return Result::kAttestationSignatureInvalidFormat;
  if (!verifyRawSignature(X509_get0_pubkey(dac.get()), concat(info.attestationElements, info.attestationChallenge),
                          info.attestationSignature)) {
    return Result::kAttestationSignatureInvalid;
  }

  // The key identifier only selects a candidate PAA; the link is proved later, when isSignedBy
  // checks the PAI against it. paaDer is a view of paaBuffer, so the buffer must stay alive and
  // keep its size until the last use of paaDer.
  Bytes paaKeyId;
  if (!crypto::extractAuthorityKeyId(info.paiDer, paaKeyId).ok()) return Result::kPaiFormatInvalid;
  Bytes paaBuffer(kPaaBufferSize);
  std::span<uint8_t> paaDer(paaBuffer);
  if (!trustStore_->getProductAttestationAuthorityCert(paaKeyId, paaDer).ok()) return Result::kPaaNotFound;
  X509Ptr paa = parse(paaDer);
  if (!paa || X509_check_ca(paa.get()) == 0) return Result::kPaaFormatInvalid;

  if (!isValidNow(paa.get())) return Result::kPaaExpired;
  if (!isValidNow(pai.get())) return Result::kPaiExpired;
  if (!isValidNow(dac.get())) return Result::kDacExpired;
  if (X509_check_ca(pai.get()) == 0) return Result::kPaiFormatInvalid;
  // X509_check_ca returns 0 for a certificate that is not a CA, so the DAC needs 0 where the PAA
  // and PAI need anything else.
  if (X509_check_ca(dac.get()) != 0) return Result::kDacFormatInvalid;
  if (!crypto::isSignedBy(info.paiDer, paaDer)) return Result::kPaiSignatureInvalid;
  if (!crypto::isSignedBy(info.dacDer, info.paiDer)) return Result::kDacSignatureInvalid;

  crypto::MatterDistinguishedName paaName, paiName, dacName;
  if (!crypto::extractSubjectDN(paaDer, paaName).ok()) return Result::kPaaFormatInvalid;
  if (!crypto::extractSubjectDN(info.paiDer, paiName).ok() || !paiName.vendorId) return Result::kPaiFormatInvalid;
  if (!crypto::extractSubjectDN(info.dacDer, dacName).ok() || !dacName.vendorId || !dacName.productId) {
    return Result::kDacFormatInvalid;
  }
  // A PAA without a vendor id and a PAI without a product id place no limit on those ids. Under a
  // PAI naming only vendor 0x1234, a DAC for 0x1234 and product 0x0001 passes if the device
  // reports the same pair, while a reported product 0x0002 gives kDacProductIdMismatch.
  if (paaName.vendorId && paaName.vendorId != paiName.vendorId) return Result::kPaiVendorIdMismatch;
  if (paiName.vendorId != dacName.vendorId || info.vendorId != *dacName.vendorId) return Result::kDacVendorIdMismatch;
  if ((paiName.productId && paiName.productId != dacName.productId) || info.productId != *dacName.productId) {
    return Result::kDacProductIdMismatch;
  }

  AttestationElements elements;
  if (!decodeAttestationElements(info.attestationElements, elements).ok()) return Result::kAttestationElementsMalformed;
  // The four-iterator form also compares lengths, so a nonce that is a mere prefix of the expected
  // one fails. A match ties the signed elements to this request rather than to an earlier one.
  if (!std::equal(elements.attestationNonce.begin(), elements.attestationNonce.end(), info.attestationNonce.begin(),
                  info.attestationNonce.end())) {
    return Result::kAttestationNonceMismatch;
  }
  Bytes content;
  if (Result r = validateCertificationDeclarationSignature(elements.certificationDeclaration, content);
      r != Result::kSuccess) {
    return r;
  }
  DeviceInfoForAttestation device;
  device.vendorId = info.vendorId;
  device.productId = info.productId;
  device.dacVendorId = *dacName.vendorId;
  device.dacProductId = *dacName.productId;
  Bytes paaSkid;
  // The array in device has a fixed size, so a longer key identifier would overrun it in the copy
  // and a shorter one would fill only part of it.
  if (!crypto::extractSubjectKeyId(paaDer, paaSkid).ok() || paaSkid.size() != device.paaSkid.size()) {
    return Result::kPaaFormatInvalid;
  }
  std::copy(paaSkid.begin(), paaSkid.end(), device.paaSkid.begin());
  return validateCertificateDeclarationPayload(content, elements.firmwareInformation, device);
}

void DefaultDACVerifier::verifyAttestationInformation(const AttestationInfo& info,
                                                      Callback<OnAttestationInformationVerification>* onCompletion) {
  if (onCompletion == nullptr) return;
  const Result result = verifyWithoutRevocation(info);
  if (result != Result::kSuccess) {
    onCompletion->function()(onCompletion->context(), info, result);
    return;
  }
  // From here the revocation step has the duty to call onCompletion, so nothing more may be
  // reported after this line.
  checkForRevokedDACChain(info, onCompletion);
}

Result DefaultDACVerifier::validateCertificationDeclarationSignature(std::span<const uint8_t> envelope,
                                                                     std::vector<uint8_t>& content) {
  switch (verifyCertificationDeclaration(envelope, keyStore_, content)) {
    case DeclarationSignatureCheck::kValid: return Result::kSuccess;
    case DeclarationSignatureCheck::kNoKeyId: return Result::kCertificationDeclarationNoKeyId;
    case DeclarationSignatureCheck::kSignerNotFound: return Result::kCertificationDeclarationNoCertificateFound;
    case DeclarationSignatureCheck::kInvalidSignature: return Result::kCertificationDeclarationInvalidSignature;
    case DeclarationSignatureCheck::kInvalidFormat: break;
  }
  return Result::kCertificationDeclarationInvalidFormat;
}

Result DefaultDACVerifier::validateCertificateDeclarationPayload(std::span<const uint8_t> content,
                                                                 std::span<const uint8_t>,
                                                                 const DeviceInfoForAttestation& device) {
  CertificationElements cd;
  if (!decodeCertificationElements(content, cd).ok()) return Result::kCertificationDeclarationInvalidFormat;
  auto lists = [&](uint16_t productId) {
    return std::find(cd.productIds.begin(), cd.productIds.end(), productId) != cd.productIds.end();
  };
  // With origin ids, the DAC is matched against them and the reported ids against the
  // declaration's own: vendor 0x1111, product 0x0001 and origin 0x2222, 0x0009 suit a DAC for
  // 0x2222, 0x0009 in a device reporting 0x1111, 0x0001. Reading the origin product id without its
  // own test relies on the decoder giving both origin ids or neither.
  if (cd.dacOriginVendorId) {
    // The declaration names the DAC's maker separately from the product's vendor.
    if (*cd.dacOriginVendorId != device.dacVendorId || cd.vendorId != device.vendorId) {
      return Result::kCertificationDeclarationInvalidVendorId;
    }
    if (*cd.dacOriginProductId != device.dacProductId || !lists(device.productId)) {
      return Result::kCertificationDeclarationInvalidProductId;
    }
  } else {
    if (cd.vendorId != device.dacVendorId) return Result::kCertificationDeclarationInvalidVendorId;
    if (!lists(device.dacProductId)) return Result::kCertificationDeclarationInvalidProductId;
  }
  if (!cd.authorizedPaaList.empty() &&
      std::find(cd.authorizedPaaList.begin(), cd.authorizedPaaList.end(), device.paaSkid) == cd.authorizedPaaList.end()) {
    return Result::kCertificationDeclarationInvalidPAA;
  }
  return Result::kSuccess;
}

Error DefaultDACVerifier::verifyNodeOperationalCSRInformation(std::span<const uint8_t> nocsrElements,
                                                              std::span<const uint8_t> attestationChallenge,
                                                              std::span<const uint8_t> attestationSignature,
                                                              const crypto::P256PublicKey& dacPublicKey,
                                                              std::span<const uint8_t> csrNonce) {
  std::span<const uint8_t> csr, nonce;
  if (!decodeNocsrElements(nocsrElements, csr, nonce).ok() ||
      !std::equal(nonce.begin(), nonce.end(), csrNonce.begin(), csrNonce.end())) {
    return Error(errors::kInvalidArgument);
  }
  // The parameters point at dacPublicKey rather than copying it, so it must stay valid until
  // EVP_PKEY_fromdata returns. A length of 0 makes OpenSSL measure the group name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("prime256v1"), 0),
      OSSL_PARAM_construct_octet_string("pub", const_cast<uint8_t*>(dacPublicKey.data()), dacPublicKey.size()),
      OSSL_PARAM_construct_end()};
  crypto::OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return Error(errors::kInvalidArgument);
  }
  crypto::PkeyPtr owned(key);
  return verifyRawSignature(key, concat(nocsrElements, attestationChallenge), attestationSignature)
             ? Error()
             : Error(errors::kInvalidArgument);
}

// Without a delegate this reports success with no check of its own, so the result says only as
// much as what was verified before the call.
void DefaultDACVerifier::checkForRevokedDACChain(const AttestationInfo& info,
                                                 Callback<OnAttestationInformationVerification>* onCompletion) {
  if (onCompletion == nullptr) return;
  if (revocationDelegate_ != nullptr) {
    revocationDelegate_->checkForRevokedDACChain(info, onCompletion);
    return;
  }
  onCompletion->function()(onCompletion->context(), info, Result::kSuccess);
}

}  // namespace matter::credentials
