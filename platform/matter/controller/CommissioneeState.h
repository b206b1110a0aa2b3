#pragma once

// The commissioner's private record of the device it commissions, and the session establisher
// that asks the device network for operational sessions. Only DeviceCommissioner's sources
// include this header; only on the Matter thread.

#include <optional>
#include <vector>

#include "platform/matter/controller/DeviceCommissioner.h"
#include "platform/matter/core/Wipe.h"

namespace matter::controller {

struct DeviceCommissioner::Commissionee {
  enum class Waiting : uint8_t { kNothing, kAttestationResult, kAttestationVerdict, kNetworkCredentials, kIcdRegistrationInfo, kNocChain };

  uint64_t generation = 0;
  CommissioneeDeviceProxy proxy;
  // The parameters, with the dataset and the Wi-Fi credentials held in copies owned here.
  CommissioningParameters params;
  std::vector<uint8_t> threadDataset;
  std::optional<setup::SetupPayload> payload;
  std::optional<RendezvousParameters> rendezvous;
  CommissioningStage stage = CommissioningStage::kSecurePairing;
  Waiting waiting = Waiting::kNothing;
  network::CommissioneeHandle session = 0;
  network::Bytes challenge;
  network::CommissioningInfo info;
  network::AttestationResponse attestation;
  network::Bytes attestationNonce;
  network::Bytes csrNonce;
  network::CsrResponse csr;
  network::OperationalCredentials credentials;
  bool networkGiven = false;

  ~Commissionee() {
    wipe(threadDataset);
    if (params.wifiCredentials) wipe(params.wifiCredentials->credentials);
    if (params.icdSymmetricKey) wipe(*params.icdSymmetricKey);
    if (rendezvous) rendezvous->setupPINCode = 0;
    if (payload) payload->setUpPINCode = 0;
    wipe(credentials.ipk);
  }
};

class DeviceCommissioner::NetworkEstablisher final : public SessionEstablisher {
 public:
  void establishSession(DeviceCommissioner& commissioner, const ScopedNodeId& peer) override {
    commissioner.network().establishCase(peer, commissioner.rootPublicKey_, [&commissioner, peer](Error error) {
      if (error.ok()) {
        commissioner.onSessionEstablished(peer.nodeId);
      } else {
        commissioner.onSessionEstablishmentFailed(peer.nodeId, error);
      }
    });
  }
};

}  // namespace matter::controller
