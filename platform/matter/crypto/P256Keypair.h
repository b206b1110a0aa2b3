#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace matter::crypto {

inline constexpr size_t kP256PublicKeyLength = 65;  // uncompressed point: 0x04 || X || Y
inline constexpr size_t kP256PrivateKeyLength = 32;
inline constexpr size_t kP256SerializedKeypairLength = kP256PublicKeyLength + kP256PrivateKeyLength;

using P256PublicKey = std::array<uint8_t, kP256PublicKeyLength>;

// The serialized key pair (public key, then private scalar); wiped when destroyed.
struct P256SerializedKeypair {
  std::array<uint8_t, kP256SerializedKeypairLength> bytes{};
  ~P256SerializedKeypair();
};

// An ECDSA P-256 key pair held in OpenSSL. Movable, not copyable. Not synchronised: one owner
// at a time.
class P256Keypair {
 public:
  P256Keypair() = default;
  ~P256Keypair();
  P256Keypair(P256Keypair&& other) noexcept;
  P256Keypair& operator=(P256Keypair&& other) noexcept;
  P256Keypair(const P256Keypair&) = delete;
  P256Keypair& operator=(const P256Keypair&) = delete;

  // Generates a fresh key pair, replacing any held one. Fails with kInternal when OpenSSL fails.
  Error initialize();
  // Writes the held key pair; fails with kIncorrectState when none is held.
  Error serialize(P256SerializedKeypair& out) const;
  // Replaces the held key pair by `serialized` (97 bytes); kInvalidArgument when it is not a
  // valid P-256 key pair.
  Error deserialize(std::span<const uint8_t> serialized);
  bool isInitialized() const { return key_ != nullptr; }
  // The public key (all zero when no key pair is held).
  const P256PublicKey& pubkey() const { return publicKey_; }
  // A DER PKCS#10 certificate signing request over this key pair (empty subject).
  Error newCertificateSigningRequest(std::vector<uint8_t>& der) const;
  // The OpenSSL key, owned by this object (null when none is held).
  EVP_PKEY* evpKey() const { return key_; }

 private:
  Error adopt(EVP_PKEY* key);

  EVP_PKEY* key_ = nullptr;
  P256PublicKey publicKey_{};
};

// Reads the public key of a DER PKCS#10 request after checking the request's signature.
// Fails with kInvalidArgument for a malformed request, a bad signature or a key that is not P-256.
Error verifyCertificateSigningRequest(std::span<const uint8_t> der, P256PublicKey& publicKey);

// Fills `out` from the cryptographic random source; kInternal when it fails.
Error drbgGetBytes(std::span<uint8_t> out);

}  // namespace matter::crypto
