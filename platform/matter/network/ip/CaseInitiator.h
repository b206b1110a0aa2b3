#pragma once
// Opens an operational (CASE) session with a node of our fabric as initiator: Sigma1 names the
// node by a destination id under the fabric's operational group key, Sigma2 carries the node's
// certificates and signature (checked against our root), Sigma3 ours, and the node's status
// report ends it. On success the secure session is added to the exchange manager.
//
// Blocking: runs on the calling thread (never the manager's I/O thread); safe for concurrent use.

#include <cstdint>
#include <vector>

#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/network/ip/ExchangeManager.h"

namespace matter::ip {

// What this controller holds on a fabric. Certificates are in the Matter TLV form; `icac` may
// be empty. `epochKey` is the identity protection key as given to devices.
struct FabricCredentials {
  std::vector<uint8_t> rcac, icac, noc;
  const crypto::P256Keypair* nocKey = nullptr;  // not owned
  std::vector<uint8_t> epochKey;
  uint64_t fabricId = 0;
  uint64_t nodeId = 0;
  uint8_t fabricIndex = 0;  // the controller's index of this fabric
};

// Establishes a CASE session with `peerNodeId` at `peer`. kInvalidMessage for a malformed answer;
// kCertificateNotTrusted when the node's certificates do not chain to our root or name another
// node or fabric, or its signature does not verify; kAccessDenied when it refuses us; kTimeout
// when it does not answer.
Error establishCase(ExchangeManager& manager, const IpEndpoint& peer, uint64_t peerNodeId,
                    const FabricCredentials& fabric, SessionHandle& session);

}  // namespace matter::ip
