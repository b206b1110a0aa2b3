#pragma once

#include <cstdint>
#include <vector>

namespace unified {

// A device's attestation material, copied out of the stack.
struct AttestationInformation {
  std::vector<uint8_t> attestationElements;
  std::vector<uint8_t> attestationChallenge;
  std::vector<uint8_t> attestationSignature;
  std::vector<uint8_t> paiDer;
  std::vector<uint8_t> dacDer;
  std::vector<uint8_t> attestationNonce;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// The daemon's revocation check of a device attestation chain. Called on the Matter thread.
class RevocationCheckDelegate {
 public:
  virtual ~RevocationCheckDelegate() = default;
  // The attestation result: 0 when nothing in the chain is revoked.
  virtual uint32_t CheckForRevokedDACChain(const AttestationInformation& info) = 0;
};

}  // namespace unified
