/*
 * Checks a device's attestation as a chain of steps that stops at the first failure, each with its
 * own result code. The DAC is checked against the PAI, the PAI's authority key identifier is used
 * to look up the PAA in the trust store, and the PAI is checked against that PAA. Last, the DAC's
 * public key must verify the signature over the attestation data.
 */
#include "platform/matter/controller/AttestationCheck.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <array>
#include <vector>

#include "platform/matter/crypto/MatterCertificates.h"

namespace matter::controller {
namespace {

using credentials::AttestationVerificationResult;

// The authority key identifier of a DER certificate; empty when it has none or does not parse.
std::vector<uint8_t> authorityKeyId(std::span<const uint8_t> der) {
  // d2i_X509 advances the pointer it is given, so it gets a copy.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return {};
  std::vector<uint8_t> id;
  if (const ASN1_OCTET_STRING* akid = X509_get0_authority_key_id(cert)) {
    // The identifier belongs to the certificate, so it is copied before X509_free.
    id.assign(ASN1_STRING_get0_data(akid), ASN1_STRING_get0_data(akid) + ASN1_STRING_length(akid));
  }
  X509_free(cert);
  return id;
}

// Verifies a raw 64-byte (r || s) ECDSA-SHA256 signature of `message` by `publicKey`.
bool verifyRawSignature(const crypto::P256PublicKey& publicKey, std::span<const uint8_t> message,
                        std::span<const uint8_t> signature) {
  if (signature.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr) return false;
  // The signature object takes ownership of both numbers, and ECDSA_SIG_free releases them with
  // it.
  ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which OPENSSL_free releases below. The
  // conversion is needed because EVP_DigestVerify expects ECDSA signatures in DER, not as raw r
  // and s.
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (derLength <= 0) return false;

  std::array<uint8_t, 26 + crypto::kP256PublicKeyLength> spki{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                                             0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                             0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  // The raw key goes behind the 26 fixed bytes, giving d2i_PUBKEY the complete structure it
  // parses.
  std::copy(publicKey.begin(), publicKey.end(), spki.begin() + 26);
  const unsigned char* spkiPointer = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &spkiPointer, static_cast<long>(spki.size()));
  bool valid = false;
  if (key != nullptr) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    valid = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, der, static_cast<size_t>(derLength), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
  OPENSSL_free(der);
  return valid;
}

}  // namespace

AttestationVerificationResult checkAttestation(const credentials::AttestationTrustStore& trustStore,
                                               const credentials::AttestationInfo& info) {
  crypto::P256PublicKey dacKey{};
  if (!crypto::extractPublicKey(info.dacDer, dacKey).ok()) return attestation::kDacFormatInvalid;
  if (!crypto::isSignedBy(info.dacDer, info.paiDer)) return attestation::kDacSignatureInvalid;
  const std::vector<uint8_t> paaId = authorityKeyId(info.paiDer);
  // Without an identifier there is nothing to look the PAA up by. A PAI that does not parse ends
  // here too, unless an earlier check has already failed.
  if (paaId.empty()) return attestation::kPaiFormatInvalid;
  std::vector<uint8_t> paa(1024);
  std::span<uint8_t> paaOut(paa);
  if (!trustStore.getProductAttestationAuthorityCert(paaId, paaOut).ok()) return attestation::kPaaNotFound;
  if (!crypto::isSignedBy(info.paiDer, paaOut)) return attestation::kPaiSignatureInvalid;
  // The signature covers the elements followed directly by the challenge, so the order of these
  // two appends matters.
  std::vector<uint8_t> signedBytes(info.attestationElements.begin(), info.attestationElements.end());
  signedBytes.insert(signedBytes.end(), info.attestationChallenge.begin(), info.attestationChallenge.end());
  if (!verifyRawSignature(dacKey, signedBytes, info.attestationSignature)) {
    return attestation::kAttestationSignatureInvalid;
  }
  return AttestationVerificationResult::kSuccess;
}

}  // namespace matter::controller
