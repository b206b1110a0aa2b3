#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/matter/controller/Session.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/system/Callback.h"

namespace matter::controller {

// Completion of a NOC chain request: (context, status, NOC, ICAC, RCAC, IPK, admin subject).
using OnNOCChainGeneration = void(void* context, Error status, std::span<const uint8_t> noc,
                                  std::span<const uint8_t> icac, std::span<const uint8_t> rcac,
                                  std::optional<std::span<const uint8_t>> ipk, std::optional<NodeId> adminSubject);

// The commissioner's source of operational credentials for the devices it commissions. Called on
// the Matter thread.
class OperationalCredentialsDelegate {
 public:
  virtual ~OperationalCredentialsDelegate() = default;
  // Issues a device's NOC chain from its signed CSR elements; calls `onCompletion` once on
  // success. A returned error means the completion is not called.
  virtual Error generateNOCChain(std::span<const uint8_t> csrElements, std::span<const uint8_t> csrNonce,
                                 std::span<const uint8_t> attestationSignature,
                                 std::span<const uint8_t> attestationChallenge, std::span<const uint8_t> dac,
                                 std::span<const uint8_t> pai, Callback<OnNOCChainGeneration>* onCompletion) = 0;
  // The node id the next generated NOC is for.
  virtual void setNodeIdForNextNOCRequest(NodeId nodeId) = 0;
  // The fabric id the next generated NOC is for.
  virtual void setFabricIdForNextNOCRequest(uint64_t fabricId) = 0;
  // Fills `nonce` with a fresh CSR nonce; kInvalidArgument when it is not 32 bytes.
  virtual Error obtainCsrNonce(std::span<uint8_t> nonce) = 0;
};

}  // namespace matter::controller
