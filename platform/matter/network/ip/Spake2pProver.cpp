/*
 * Computes the prover's half of SPAKE2+ with OpenSSL's big-number, curve and KDF calls. start()
 * turns the PIN into the scalars w0 and w1, picks x and computes the share X; finish() needs all
 * of these, so it must follow a successful start() on the same object. It combines them with the
 * verifier's share into a hashed transcript, derives the confirmation and session keys from that
 * hash, and fills the secrets only once the verifier's confirmation matches. Intermediate secrets
 * sit in local buffers that are wiped after use.
 */
#include "platform/matter/network/ip/Spake2pProver.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <algorithm>
#include <string>

#include "platform/matter/core/Wipe.h"
#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::ip {
namespace {

using crypto::OpenSslPtr;
using GroupPtr = OpenSslPtr<EC_GROUP, EC_GROUP_free>;
using PointPtr = OpenSslPtr<EC_POINT, EC_POINT_free>;
using BnPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
using BnContextPtr = OpenSslPtr<BN_CTX, BN_CTX_free>;
using KdfPtr = OpenSslPtr<EVP_KDF, EVP_KDF_free>;
using KdfContextPtr = OpenSslPtr<EVP_KDF_CTX, EVP_KDF_CTX_free>;

// The protocol's fixed points M and N (compressed SEC1), whose discrete logarithms nobody knows.
constexpr uint8_t kPointM[33] = {0x02, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d,
                                 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3,
                                 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f};
constexpr uint8_t kPointN[33] = {0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d,
                                 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01,
                                 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49};
constexpr size_t kWsLength = 40;  // each PBKDF2 half: the group size plus 8 bytes against bias
// The iteration count sets the PBKDF2 cost, so the upper bound also limits how long start() can
// keep its thread busy.
constexpr uint32_t kMinIterations = 1000, kMaxIterations = 100000;
constexpr size_t kMinSalt = 16, kMaxSalt = 32;

// The curve and its scratch space for one computation.
struct Curve {
  GroupPtr group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
  BnContextPtr bn{BN_CTX_new()};
  bool ok() const { return group && bn; }

  // Reads the bytes as a big-endian number; the returned pointer clears the value when it frees
  // it.
  BnPtr scalar(std::span<const uint8_t> bytes) const {
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  }
  // Null when the bytes do not decode to a point on the curve, since EC_POINT_oct2point checks the
  // curve equation.
  PointPtr point(std::span<const uint8_t> encoded) const {
    PointPtr p(EC_POINT_new(group.get()));
    if (!p || EC_POINT_oct2point(group.get(), p.get(), encoded.data(), encoded.size(), bn.get()) != 1) return nullptr;
    return p;
  }
  bool encode(const EC_POINT* p, crypto::P256PublicKey& out) const {
    return EC_POINT_point2oct(group.get(), p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), bn.get()) ==
           out.size();
  }
};

// Reduces a PBKDF2 half modulo the group order into 32 big-endian bytes.
bool reduce(const Curve& curve, std::span<const uint8_t> wide, std::array<uint8_t, 32>& out) {
  // The padded output keeps leading zero bytes, so a small result still fills all 32 bytes and its
  // encoding in the transcript has a fixed length.
  BnPtr value = curve.scalar(wide);
  BnPtr reduced(BN_new());
  return value && reduced &&
         BN_nnmod(reduced.get(), value.get(), EC_GROUP_get0_order(curve.group.get()), curve.bn.get()) == 1 &&
         BN_bn2binpad(reduced.get(), out.data(), static_cast<int>(out.size())) == 32;
}

// Prefixes the part with its length as 8 little-endian bytes: a 65-byte point starts with 41 00 00
// 00 00 00 00 00. The prefix keeps the boundaries between parts unambiguous, and an empty part
// still adds eight zero bytes.
void appendWithLength(std::string& transcript, std::span<const uint8_t> part) {
  uint64_t length = part.size();
  for (int i = 0; i < 8; ++i) transcript.push_back(static_cast<char>(length >> (8 * i)));
  transcript.append(reinterpret_cast<const char*>(part.data()), part.size());
}

}  // namespace

SessionSecrets::~SessionSecrets() {
  wipe(initiatorToResponder);
  wipe(responderToInitiator);
  wipe(attestationChallenge);
}

Spake2pProver::~Spake2pProver() {
  wipe(w0_);
  wipe(w1_);
  wipe(xScalar_);
}

Sha256Digest sha256(std::initializer_list<std::span<const uint8_t>> parts) {
  Sha256Digest digest{};
  OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  for (auto part : parts) EVP_DigestUpdate(context.get(), part.data(), part.size());
  EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
  return digest;
}

Sha256Digest hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), digest.data(), &length);
  return digest;
}

Error hkdfSha256(std::span<const uint8_t> secret, std::span<const uint8_t> salt, std::string_view info,
                 std::span<uint8_t> out) {
  KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  KdfContextPtr context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!context) return Error(errors::kInternal);
  char digest[] = "SHA256";
  // Room for digest, key, optional salt, info and the end marker; another parameter needs a larger
  // array.
  OSSL_PARAM params[5];
  size_t n = 0;
  // A size of 0 makes OpenSSL take the string's length up to its terminator.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size());
  // Without a salt, HKDF falls back to a block of zeros as long as the hash, so leaving the
  // parameter out gives the standard result.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) return Error(errors::kInternal);
  return Error();
}

Error Spake2pProver::start(uint32_t pin, std::span<const uint8_t> salt, uint32_t iterations,
                           const Sha256Digest& context) {
  if (salt.size() < kMinSalt || salt.size() > kMaxSalt || iterations < kMinIterations || iterations > kMaxIterations) {
    return Error(errors::kInvalidArgument);
  }
  Curve curve;
  if (!curve.ok()) return Error(errors::kInternal);
  // The PIN goes in as four little-endian bytes, not as decimal text: 12345678 is 0xBC614E and
  // becomes 4E 61 BC 00. The device's verifier has to come from the same bytes.
  const uint8_t password[4] = {static_cast<uint8_t>(pin), static_cast<uint8_t>(pin >> 8),
                               static_cast<uint8_t>(pin >> 16), static_cast<uint8_t>(pin >> 24)};
  // One 80-byte PBKDF2 output: bytes 0 to 39 reduce to w0, bytes 40 to 79 to w1.
  std::array<uint8_t, 2 * kWsLength> ws{};
  const bool derived = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), sizeof password, salt.data(),
                                         static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                                         static_cast<int>(ws.size()), ws.data()) == 1 &&
                       reduce(curve, std::span(ws).first(kWsLength), w0_) &&
                       reduce(curve, std::span(ws).subspan(kWsLength), w1_);
  // Wiped before the result is checked, so the failure return leaves no password material on the
  // stack either.
  wipe(ws);
  if (!derived) return Error(errors::kInternal);

  BnPtr x(BN_secure_new());
  BnPtr w0 = curve.scalar(w0_);
  PointPtr m = curve.point(kPointM);
  PointPtr share(EC_POINT_new(curve.group.get()));
  if (!x || !w0 || !m || !share) return Error(errors::kInternal);
  // The random range starts at 0, and x = 0 would leave X without its random part, so zero is
  // drawn again.
  do {
    if (BN_priv_rand_range(x.get(), EC_GROUP_get0_order(curve.group.get())) != 1) return Error(errors::kInternal);
  } while (BN_is_zero(x.get()));
  // EC_POINT_mul adds both products in one call: x times the group's generator plus w0 times M. x
  // is also stored as bytes, because finish() needs it for Z.
  if (EC_POINT_mul(curve.group.get(), share.get(), x.get(), m.get(), w0.get(), curve.bn.get()) != 1 ||
      BN_bn2binpad(x.get(), xScalar_.data(), 32) != 32 || !curve.encode(share.get(), x_)) {
    return Error(errors::kInternal);
  }
  // Kept until finish(), where it becomes the first transcript entry and ties the keys to the
  // opening messages.
  context_ = context;
  return Error();
}

Error Spake2pProver::finish(std::span<const uint8_t> verifierShare, std::span<const uint8_t> verifierConfirmation,
                            Sha256Digest& confirmation) {
  Curve curve;
  if (!curve.ok()) return Error(errors::kInternal);
  // Only the 65-byte uncompressed form is taken, as these same bytes go into the transcript and
  // under the confirmation's HMAC.
  if (verifierShare.size() != crypto::kP256PublicKeyLength) return Error(errors::kInvalidArgument);
  PointPtr y = curve.point(verifierShare);
  if (!y || EC_POINT_is_at_infinity(curve.group.get(), y.get())) return Error(errors::kInvalidArgument);

  // T = Y - w0*N; Z = x*T and V = w1*T.
  BnPtr x = curve.scalar(xScalar_), w0 = curve.scalar(w0_), w1 = curve.scalar(w1_);
  PointPtr n = curve.point(kPointN);
  PointPtr t(EC_POINT_new(curve.group.get())), z(EC_POINT_new(curve.group.get())), v(EC_POINT_new(curve.group.get()));
  crypto::P256PublicKey zBytes{}, vBytes{}, mBytes{}, nBytes{};
  PointPtr m = curve.point(kPointM);
  // The calls build on each other in order: t becomes w0*N, then its negative, then Y - w0*N. With
  // the same w0 on both sides this removes the verifier's mask and leaves its plain public value,
  // from which Z and V follow. A wrong PIN raises no error here; it gives different points, which
  // shows up only in the confirmation check.
  if (!x || !w0 || !w1 || !n || !m || !t || !z || !v ||
      EC_POINT_mul(curve.group.get(), t.get(), nullptr, n.get(), w0.get(), curve.bn.get()) != 1 ||
      EC_POINT_invert(curve.group.get(), t.get(), curve.bn.get()) != 1 ||
      EC_POINT_add(curve.group.get(), t.get(), y.get(), t.get(), curve.bn.get()) != 1 ||
      EC_POINT_mul(curve.group.get(), z.get(), nullptr, t.get(), x.get(), curve.bn.get()) != 1 ||
      EC_POINT_mul(curve.group.get(), v.get(), nullptr, t.get(), w1.get(), curve.bn.get()) != 1 ||
      EC_POINT_is_at_infinity(curve.group.get(), z.get()) || !curve.encode(z.get(), zBytes) ||
      !curve.encode(v.get(), vBytes) || !curve.encode(m.get(), mBytes) || !curve.encode(n.get(), nBytes)) {
    return Error(errors::kInternal);
  }

  // Both sides hash these entries in the same order and encoding, so any change here makes the
  // keys differ. M and N go in uncompressed, although the constants above are compressed.
  std::string transcript;
  appendWithLength(transcript, context_);
  appendWithLength(transcript, {});  // the prover's identity: none
  appendWithLength(transcript, {});  // the verifier's identity: none
  appendWithLength(transcript, mBytes);
  appendWithLength(transcript, nBytes);
  appendWithLength(transcript, x_);
  appendWithLength(transcript, verifierShare);
  appendWithLength(transcript, zBytes);
  appendWithLength(transcript, vBytes);
  appendWithLength(transcript, w0_);
  Sha256Digest keys = sha256({std::span(reinterpret_cast<const uint8_t*>(transcript.data()), transcript.size())});
  wipe(transcript);
  wipe(zBytes);
  wipe(vBytes);

  // The 32-byte hash splits in two: the first 16 bytes lead to the confirmation keys, the last 16
  // to the session keys.
  const auto ka = std::span(keys).first(16), ke = std::span(keys).subspan(16);
  std::array<uint8_t, 32> confirmationKeys{};
  std::array<uint8_t, 48> sessionKeys{};
  Error derived = hkdfSha256(ka, {}, "ConfirmationKeys", confirmationKeys);
  if (derived.ok()) derived = hkdfSha256(ke, {}, "SessionKeys", sessionKeys);
  wipe(keys);
  if (!derived.ok()) return derived;

  // The second half of the confirmation keys authenticates the verifier over our X; the first
  // half, below, authenticates us over its Y.
  const Sha256Digest expected = hmacSha256(std::span(confirmationKeys).subspan(16), x_);
  // The length is compared first, so the constant-time comparison never reads past a short
  // confirmation.
  const bool matches = verifierConfirmation.size() == expected.size() &&
                       CRYPTO_memcmp(expected.data(), verifierConfirmation.data(), expected.size()) == 0;
  // On a mismatch `confirmation` and the stored secrets stay as they were, so a failed exchange
  // gives the caller no new keys.
  if (matches) {
    confirmation = hmacSha256(std::span(confirmationKeys).first(16), verifierShare);
    // The 48 bytes divide into three 16-byte keys: from offset 0 initiator to responder, from 16
    // the reverse direction, from 32 the attestation challenge.
    std::copy_n(sessionKeys.begin(), 16, secrets_.initiatorToResponder.begin());
    std::copy_n(sessionKeys.begin() + 16, 16, secrets_.responderToInitiator.begin());
    std::copy_n(sessionKeys.begin() + 32, 16, secrets_.attestationChallenge.begin());
  }
  wipe(confirmationKeys);
  wipe(sessionKeys);
  return matches ? Error() : Error(errors::kAccessDenied);
}

}  // namespace matter::ip
