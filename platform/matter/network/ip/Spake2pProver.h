#pragma once
// The commissioner's side of the password-authenticated key exchange: SPAKE2+ over P-256 with
// SHA-256, HKDF and HMAC, the verifier's secrets derived from the setup PIN by PBKDF2. The
// prover sends X, takes the device's Y and confirmation, proves itself with its own
// confirmation, and ends with the session's keys and attestation challenge.
//
// Not synchronised: one owner at a time.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/network/ip/MessageCrypto.h"

namespace matter::ip {

using Sha256Digest = std::array<uint8_t, 32>;

// What a finished exchange yields: the keys of each direction and the attestation challenge.
struct SessionSecrets {
  SessionKey initiatorToResponder{};
  SessionKey responderToInitiator{};
  SessionKey attestationChallenge{};
  ~SessionSecrets();
};

class Spake2pProver {
 public:
  Spake2pProver() = default;
  ~Spake2pProver();
  Spake2pProver(const Spake2pProver&) = delete;
  Spake2pProver& operator=(const Spake2pProver&) = delete;

  // Derives w0 and w1 from `pin` with PBKDF2-HMAC-SHA256 over `salt` and `iterations`, and
  // picks the random x. `context` is the hash of the exchange's opening messages.
  // kInvalidArgument for an out-of-range salt or iteration count, kInternal when OpenSSL fails.
  Error start(uint32_t pin, std::span<const uint8_t> salt, uint32_t iterations, const Sha256Digest& context);
  // X = x*P + w0*M, the prover's share (after start()).
  const crypto::P256PublicKey& share() const { return x_; }
  // Takes the verifier's share Y and confirmation cB; on success `confirmation` is cA and the
  // session secrets are ready. kInvalidArgument for a point off the curve; kAccessDenied when cB
  // does not match (a wrong PIN).
  Error finish(std::span<const uint8_t> verifierShare, std::span<const uint8_t> verifierConfirmation,
               Sha256Digest& confirmation);
  const SessionSecrets& secrets() const { return secrets_; }

 private:
  std::array<uint8_t, 32> w0_{}, w1_{}, xScalar_{};
  Sha256Digest context_{};
  crypto::P256PublicKey x_{};
  SessionSecrets secrets_;
};

// Derives `out.size()` bytes by HKDF-SHA256 (empty salt allowed); kInternal when OpenSSL fails.
Error hkdfSha256(std::span<const uint8_t> secret, std::span<const uint8_t> salt, std::string_view info,
                 std::span<uint8_t> out);
// HMAC-SHA256 of `data` under `key`.
Sha256Digest hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);
// SHA-256 of the concatenation of `parts`.
Sha256Digest sha256(std::initializer_list<std::span<const uint8_t>> parts);

}  // namespace matter::ip
