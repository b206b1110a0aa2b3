#pragma once

#include <vector>

#include "platform/matter/credentials/AttestationTrustStore.h"
#include "platform/matter/crypto/P256Keypair.h"

namespace matter::credentials {

// The stack's built-in test PAA store: one test PAA, generated once per process, whose key the
// simulated devices use to sign their attestation chains. Safe for concurrent use once built.
class TestAttestationTrustStore final : public AttestationTrustStore {
 public:
  Error getProductAttestationAuthorityCert(std::span<const uint8_t> skid, std::span<uint8_t>& out) const override;
  // The test PAA's DER certificate and its key pair.
  const std::vector<uint8_t>& paaCertificate() const { return certificate_; }
  const crypto::P256Keypair& paaKeypair() const { return keypair_; }

 private:
  friend const TestAttestationTrustStore& getTestAttestationTrustStore();
  TestAttestationTrustStore();

  crypto::P256Keypair keypair_;
  std::vector<uint8_t> certificate_;
  std::vector<uint8_t> skid_;
};

// The process's built-in test PAA store, built on first use.
const TestAttestationTrustStore& getTestAttestationTrustStore();

}  // namespace matter::credentials
