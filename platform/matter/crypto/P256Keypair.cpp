/*
 * Keeps a P-256 key pair as an OpenSSL key together with a cached copy of its 65-byte public
 * point. Generated and deserialized keys both pass through adopt, which takes ownership and fills
 * the cache, so the two members change together. Serialization and signing requests then work from
 * that held state, while request verification and random bytes need no key pair.
 */
#include "platform/matter/crypto/P256Keypair.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::crypto {
namespace {

using BignumPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
using ReqPtr = OpenSslPtr<X509_REQ, X509_REQ_free>;

// The length test accepts only the full 65-byte uncompressed point; a 33-byte compressed encoding
// fits the buffer but is refused.
bool readPublicKey(EVP_PKEY* key, P256PublicKey& out) {
  size_t length = 0;
  return EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) == 1 &&
         length == out.size();
}

// Compares against OpenSSL's own name for the curve, prime256v1. A key without a group name, such
// as an RSA key, already fails the lookup.
bool isP256(EVP_PKEY* key) {
  char group[32] = {};
  size_t length = 0;
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
         std::string_view(group, length) == "prime256v1";
}

}  // namespace

// OPENSSL_cleanse is used because a compiler may drop an ordinary fill of memory that is about to
// die.
P256SerializedKeypair::~P256SerializedKeypair() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

P256Keypair::~P256Keypair() { EVP_PKEY_free(key_); }

P256Keypair::P256Keypair(P256Keypair&& other) noexcept : key_(other.key_), publicKey_(other.publicKey_) {
  // The source must give up its pointer, or both destructors would free the same key; freeing null
  // does nothing.
  other.key_ = nullptr;
  other.publicKey_ = {};
}

P256Keypair& P256Keypair::operator=(P256Keypair&& other) noexcept {
  // Without this test a self-move would free the key and then clear the only pointer to it.
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = other.key_;
    publicKey_ = other.publicKey_;
    other.key_ = nullptr;
    other.publicKey_ = {};
  }
  return *this;
}

// Owns `key` from the moment of the call and frees it on failure, so callers must not free it
// afterwards. Null is accepted, which lets initialize pass on a failed generation directly. The
// point is read into a local first, so a failure leaves the held pair untouched.
Error P256Keypair::adopt(EVP_PKEY* key) {
  P256PublicKey publicKey{};
  if (key == nullptr || !readPublicKey(key, publicKey)) {
    EVP_PKEY_free(key);
    return Error(errors::kInternal);
  }
  EVP_PKEY_free(key_);
  key_ = key;
  publicKey_ = publicKey;
  return Error();
}

Error P256Keypair::initialize() { return adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

Error P256Keypair::serialize(P256SerializedKeypair& out) const {
  if (key_ == nullptr) return Error(errors::kIncorrectState);
  BIGNUM* scalar = nullptr;
  if (EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) return Error(errors::kInternal);
  // OpenSSL allocated this number because `scalar` was null; the owner clears it as well as
  // freeing it.
  BignumPtr owned(scalar);
  std::copy(publicKey_.begin(), publicKey_.end(), out.bytes.begin());
  // Pads with leading zeros to exactly 32 bytes, so a small scalar still fills bytes 65 to 96.
  if (BN_bn2binpad(scalar, out.bytes.data() + kP256PublicKeyLength, kP256PrivateKeyLength) < 0) {
    return Error(errors::kInternal);
  }
  return Error();
}

Error P256Keypair::deserialize(std::span<const uint8_t> serialized) {
  // The size is tested first, so reading the first byte is valid even for empty input.
  if (serialized.size() != kP256SerializedKeypairLength || serialized[0] != 0x04) {
    return Error(errors::kInvalidArgument);
  }
  BignumPtr scalar(BN_bin2bn(serialized.data() + kP256PublicKeyLength, kP256PrivateKeyLength, nullptr));
  OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
  if (!scalar || !builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, serialized.data(),
                                       kP256PublicKeyLength) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1) {
    return Error(errors::kInternal);
  }
  OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
  OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return Error(errors::kInvalidArgument);
  }
  // The public half must belong to the private scalar, or signatures would not verify.
  OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> check(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) {
    // adopt has not taken the key yet, so this path has to free it.
    EVP_PKEY_free(key);
    return Error(errors::kInvalidArgument);
  }
  return adopt(key);
}

Error P256Keypair::newCertificateSigningRequest(std::vector<uint8_t>& der) const {
  if (key_ == nullptr) return Error(errors::kIncorrectState);
  ReqPtr request(X509_REQ_new());
  // Version 0 is how PKCS#10 encodes v1. Signing returns the signature's size rather than 1, hence
  // the different test.
  if (!request || X509_REQ_set_version(request.get(), 0) != 1 || X509_REQ_set_pubkey(request.get(), key_) != 1 ||
      X509_REQ_sign(request.get(), key_, EVP_sha256()) <= 0) {
    return Error(errors::kInternal);
  }
  // The first call only measures; the second writes and advances `cursor`, which is why a separate
  // pointer is passed.
  const int length = i2d_X509_REQ(request.get(), nullptr);
  if (length <= 0) return Error(errors::kInternal);
  der.resize(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  i2d_X509_REQ(request.get(), &cursor);
  return Error();
}

Error verifyCertificateSigningRequest(std::span<const uint8_t> der, P256PublicKey& publicKey) {
  const unsigned char* cursor = der.data();
  ReqPtr request(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size())));
  if (!request) return Error(errors::kInvalidArgument);
  // Borrowed from the request, so it must not be freed here.
  EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
  // The order matters: the point is copied out only after the curve and the signature have been
  // accepted.
  if (key == nullptr || !isP256(key) || X509_REQ_verify(request.get(), key) != 1 || !readPublicKey(key, publicKey)) {
    return Error(errors::kInvalidArgument);
  }
  return Error();
}

Error drbgGetBytes(std::span<uint8_t> out) {
  if (out.empty()) return Error();
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1 ? Error() : Error(errors::kInternal);
}

}  // namespace matter::crypto
