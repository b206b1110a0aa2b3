#pragma once
// The P-256 operations of operational sessions beyond what a key pair object gives: ECDH with a
// peer's public key, ECDSA-SHA256 signatures in their raw form (r || s, 32 bytes each, as Matter
// carries them), and the fabric's operational group key derived from its epoch key.
//
// Plain functions; safe from any thread.

#include <array>
#include <cstdint>
#include <span>

#include "platform/matter/crypto/P256Keypair.h"

namespace matter::ip {

using RawSignature = std::array<uint8_t, 64>;
using SharedSecret = std::array<uint8_t, 32>;

// The x coordinate of our key times the peer's point. kInvalidArgument for a key off the curve.
Error ecdh(const crypto::P256Keypair& ours, std::span<const uint8_t> peerPublicKey, SharedSecret& secret);
// Signs SHA-256(message); kInternal when OpenSSL fails.
Error signRaw(const crypto::P256Keypair& key, std::span<const uint8_t> message, RawSignature& signature);
// True when `signature` (raw) is `publicKey`'s over SHA-256(message).
bool verifyRaw(std::span<const uint8_t> publicKey, std::span<const uint8_t> message, std::span<const uint8_t> signature);
// The operational group key of a fabric: HKDF-SHA256 of the epoch key, salted with the
// compressed fabric id (big-endian), info "GroupKey v1.0".
Error operationalGroupKey(std::span<const uint8_t> epochKey, uint64_t compressedFabricId, std::array<uint8_t, 16>& key);

}  // namespace matter::ip
