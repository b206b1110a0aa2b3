/*
 * Wraps OpenSSL's EVP calls for P-256 key agreement and ECDSA, and derives a group key with HKDF.
 * Peer keys arrive as raw points and are turned into OpenSSL keys first, both for key agreement
 * and for verification. OpenSSL's signing interface speaks DER while callers use r and s side by
 * side, so signing converts from DER after the call and verifying converts to DER before it.
 */
#include "platform/matter/network/ip/OperationalCrypto.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "platform/matter/crypto/OpenSslPointers.h"
#include "platform/matter/network/ip/Spake2pProver.h"

namespace matter::ip {
namespace {

using crypto::OpenSslPtr;
using crypto::PkeyPtr;
using PkeyContextPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BnPtr = OpenSslPtr<BIGNUM, BN_free>;

// Returns null for a wrong length or a point OpenSSL does not accept, which callers must check.
PkeyPtr publicKeyFromPoint(std::span<const uint8_t> point) {
  if (point.size() != crypto::kP256PublicKeyLength) return nullptr;
  // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return PkeyPtr(key);
}

}  // namespace

Error ecdh(const crypto::P256Keypair& ours, std::span<const uint8_t> peerPublicKey, SharedSecret& secret) {
  PkeyPtr peer = publicKeyFromPoint(peerPublicKey);
  if (!peer) return Error(errors::kInvalidArgument);
  PkeyContextPtr context(EVP_PKEY_CTX_new(ours.evpKey(), nullptr));
  size_t length = secret.size();
  // `length` goes in as the buffer size and comes out as the bytes written; anything but 32 is
  // refused.
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
    return Error(errors::kInvalidArgument);
  }
  return Error();
}

Error signRaw(const crypto::P256Keypair& key, std::span<const uint8_t> message, RawSignature& signature) {
  OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // A DER signature for P-256 takes at most 72 bytes: 2 for the sequence, and for each number 2 of
  // header and up to 33 of value.
  uint8_t der[80];
  size_t length = sizeof der;
  if (!context || !key.evpKey() || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.evpKey()) != 1 ||
      EVP_DigestSign(context.get(), der, &length, message.data(), message.size()) != 1) {
    return Error(errors::kInternal);
  }
  const uint8_t* cursor = der;
  OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  // DER drops leading zeros, so each number is padded on the left to 32 bytes. An r of 31 bytes
  // gets one zero in front, which keeps s at offset 32.
  if (!parsed || BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), signature.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), signature.data() + 32, 32) != 32) {
    return Error(errors::kInternal);
  }
  return Error();
}

bool verifyRaw(std::span<const uint8_t> publicKey, std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  if (signature.size() != 64) return false;
  PkeyPtr key = publicKeyFromPoint(publicKey);
  OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On this path they are still
  // ours to free, and BN_free accepts null.
  if (!key || !sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  uint8_t* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 0 for a mismatch and may give a negative value for an error, so only
  // exactly 1 counts as valid.
  const bool valid = length > 0 && context &&
                     EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(context.get(), der, static_cast<size_t>(length), message.data(), message.size()) == 1;
  OPENSSL_free(der);
  return valid;
}

Error operationalGroupKey(std::span<const uint8_t> epochKey, uint64_t compressedFabricId, std::array<uint8_t, 16>& key) {
  std::array<uint8_t, 8> salt{};
  // Big-endian, unlike the message headers: for id 0x0102030405060708 the first shift is 56 and
  // salt[0] is 01.
  for (int i = 0; i < 8; ++i) salt[static_cast<size_t>(i)] = static_cast<uint8_t>(compressedFabricId >> (56 - 8 * i));
  return hkdfSha256(epochKey, salt, "GroupKey v1.0", key);
}

}  // namespace matter::ip
