#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <type_traits>

#include "platform/matter/controller/Commissioning.h"
#include "platform/matter/controller/OperationalCredentialsDelegate.h"
#include "platform/matter/controller/Session.h"
#include "platform/matter/credentials/DeviceAttestationVerifier.h"
#include "platform/matter/credentials/GroupDataProvider.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/system/Callback.h"

namespace matter::controller {

class DeviceCommissioner;

// How operational sessions come about (the simulated device network implements it). Asked on
// the Matter thread when a request waits for a node; it answers later, never from inside the call,
// through DeviceCommissioner::onSessionEstablished or onSessionEstablishmentFailed.
class SessionEstablisher {
 public:
  virtual ~SessionEstablisher() = default;
  virtual void establishSession(DeviceCommissioner& commissioner, const ScopedNodeId& peer) = 0;
};

// The controller's commissioner: its fabric identity, its exchange manager, the
// get-connected-device operation and the commissioning of devices, which it drives stage by stage
// over the device network. Set up by DeviceControllerFactory. Only on the Matter thread.
class DeviceCommissioner {
 public:
  DeviceCommissioner();
  DeviceCommissioner(const DeviceCommissioner&) = delete;
  DeviceCommissioner& operator=(const DeviceCommissioner&) = delete;
  ~DeviceCommissioner();

  bool isInitialized() const { return initialized_; }
  // The fabric of the controller's credentials; kUndefinedFabricIndex and 0 ids without them.
  credentials::FabricIndex getFabricIndex() const { return fabricIndex_; }
  uint64_t getFabricId() const { return fabricId_; }
  uint64_t getCompressedFabricId() const { return compressedFabricId_; }
  NodeId getNodeId() const { return nodeId_; }
  uint16_t getVendorId() const { return vendorId_; }
  bool serverInteractionsEnabled() const { return enableServerInteractions_; }
  bool permitsMultipleControllers() const { return permitMultiControllerFabrics_; }
  OperationalCredentialsDelegate* operationalCredentialsDelegate() const { return credentialsDelegate_; }
  // The verifier of the devices it commissions (null: none was given).
  credentials::DeviceAttestationVerifier* deviceAttestationVerifier() const { return attestationVerifier_; }
  messaging::ExchangeManager* exchangeMgr() const { return exchangeManager_; }

  // Asks for a session with `nodeId`. With a live session, `onConnected` is called before this
  // returns; otherwise both callbacks wait (cancellable) until the session establisher answers.
  // Fails with kIncorrectState before set-up and kAddressNotFound when nothing can reach devices;
  // a failed request calls neither callback.
  Error getConnectedDevice(NodeId nodeId, Callback<OnDeviceConnected>* onConnected,
                           Callback<OnDeviceConnectionFailure>* onFailure,
                           TransportPayloadCapability capability = TransportPayloadCapability::kMRPPayload);

  // The establisher asked for sessions (not owned). Null: the device network set with
  // setDeviceNetwork(), and without one devices are unreachable.
  void setSessionEstablisher(SessionEstablisher* establisher) { establisher_ = establisher; }
  // A session with `nodeId` is up: every waiting request is told, in request order.
  void onSessionEstablished(NodeId nodeId);
  // No session with `nodeId` could be made: every waiting request is told, in request order.
  void onSessionEstablishmentFailed(NodeId nodeId, Error error);
  // Ends the session with `nodeId` (the next request must establish one).
  void expireSession(NodeId nodeId) { sessions_.erase(nodeId); }
  // Marks every secure session for eviction: each node's next request must establish a new one.
  void expireAllSecureSessions() { sessions_.clear(); }
  // The address of the operational session with `nodeId` on the controller's fabric.
  // kIncorrectState before set-up; kNotConnected when no session is held; else the network's.
  Error getPeerAddress(NodeId nodeId, network::PeerAddress& out) const;

  // Leaves the fabric, ends a running commissioning without telling its delegate and drops
  // waiting requests without telling them. Idempotent.
  void shutdown();

  // --- commissioning
  // The network devices are reached over (not owned), for commissioning and for the interactions
  // over the exchange manager. Null: the process's device network.
  void setDeviceNetwork(network::DeviceNetwork* network) {
    network_ = network;
    if (exchangeManager_ != nullptr) exchangeManager_->setNetwork(network);
  }
  // The network set, else the process's.
  network::DeviceNetwork& network() const;
  void setPairingDelegate(DevicePairingDelegate* delegate) { pairingDelegate_ = delegate; }
  DevicePairingDelegate* pairingDelegate() const { return pairingDelegate_; }
  void setDeviceDiscoveryDelegate(DeviceDiscoveryDelegate* delegate) { discoveryDelegate_ = delegate; }
  DeviceDiscoveryDelegate* deviceDiscoveryDelegate() const { return discoveryDelegate_; }

  // Parses `setupCode` (QR text or a manual code), finds the device over the transports of
  // `discoveryType`, then pairs and commissions it as `nodeId` with `params`. Everything after the
  // start is reported to the pairing delegate. kIncorrectState before set-up or while another
  // commissioning runs; kInvalidArgument for a code that does not parse; nothing was started then.
  Error pairDevice(NodeId nodeId, std::string_view setupCode, const CommissioningParameters& params,
                   network::DiscoveryType discoveryType);
  // As above for a device at a known place with a known PIN.
  Error pairDevice(NodeId nodeId, const RendezvousParameters& rendezvous, const CommissioningParameters& params);
  // Browses commissionable nodes, telling the discovery delegate of each (filter: commissioning
  // mode, 0: any). kIncorrectState before set-up.
  Error discoverCommissionableNodes(uint8_t commissioningModeFilter);
  void stopCommissionableDiscovery();
  // Resumes a commissioning that waits after a failed attestation: result 0 goes on, any other
  // ends it with kCertificateNotTrusted. kIncorrectState when `device` is not waiting.
  Error continueCommissioningAfterDeviceAttestation(CommissioneeDeviceProxy* device,
                                                    credentials::AttestationVerificationResult result);
  // Resumes a commissioning that waits for network credentials or ICD registration details,
  // with these parameters added. kIncorrectState when none waits for them.
  Error networkCredentialsReady(std::optional<WiFiCredentials> wifi, std::optional<std::vector<uint8_t>> dataset);
  // Adds network credentials to the running commissioning's parameters without resuming it;
  // the stage that needs them uses them. kIncorrectState when no commissioning runs.
  Error setNetworkCredentials(std::optional<WiFiCredentials> wifi, std::optional<std::vector<uint8_t>> dataset);
  Error icdRegistrationInfoReady(const CommissioningParameters& icd);
  // The device being commissioned as `nodeId`; kNotFound when none is.
  Error getDeviceBeingCommissioned(NodeId nodeId, CommissioneeDeviceProxy** device);
  // Ends the commissioning of `nodeId` as a failure with kIncorrectState (its delegate is told as
  // for any failed stage); kNotFound when `nodeId` is not being commissioned.
  Error stopPairing(NodeId nodeId);
  // Removes this fabric from the commissioned device `nodeId` over an operational session and
  // forgets its session. Answers through the network later; the returned error covers the start.
  Error unpairDevice(NodeId nodeId);
  // The parameters of the running commissioning (empty defaults when none runs).
  const CommissioningParameters& commissioningParameters() const;
  CommissioningStage currentStage() const;

 private:
  friend class DeviceControllerFactory;
  struct Commissionee;
  class NetworkEstablisher;

  Error startCommissionee(NodeId nodeId, const CommissioningParameters& params,
                          std::optional<setup::SetupPayload> payload);
  void runStage(CommissioningStage stage);
  // Runs after `stage` finished with `error`: reports it and moves on (or ends).
  void stageDone(CommissioningStage stage, Error error);
  // The first stage after `after` that applies to the device.
  CommissioningStage nextStage(CommissioningStage after) const;
  void finishCommissioning(Error error, CommissioningStage failedStage,
                           std::optional<credentials::AttestationVerificationResult> attestation = std::nullopt);
  // A completion for the running commissionee: dropped when that commissionee has ended.
  template <typename... Results>
  network::Completion<Results...> forCurrent(std::type_identity_t<std::function<void(Error, Results...)>> step);
  void establishPase(RendezvousParameters rendezvous);
  void securePairingDone(Error error, network::CommissioneeHandle session, network::Bytes challenge);
  void commissioningInfoRead(network::CommissioningInfo info);
  void verifyAttestation(network::AttestationResponse response);
  // What the device presented, over the commissionee's buffers.
  credentials::AttestationInfo attestationInfo() const;
  void attestationVerified(credentials::AttestationVerificationResult result);
  // The device's CSR information must be signed by its DAC over the challenge and carry our nonce.
  Error checkCsr() const;
  static credentials::OnAttestationInformationVerification onAttestationVerified;
  bool isCurrent(uint64_t generation) const;
  bool stageApplies(CommissioningStage stage) const;
  // Runs `step` from a posted task, unless the commissionee has ended by then.
  Error resume(std::function<void()> step);
  static OnNOCChainGeneration onNocChainGenerated;
  // Forgets the commissionee (closing its PASE session) without telling the delegate.
  void endCommissionee();
  struct Waiting {
    CallbackQueue connected;
    CallbackQueue failed;
  };

  bool initialized_ = false;
  credentials::FabricIndex fabricIndex_ = credentials::kUndefinedFabricIndex;
  uint64_t fabricId_ = 0;
  uint64_t compressedFabricId_ = 0;
  NodeId nodeId_ = 0;
  uint16_t vendorId_ = 0;
  bool enableServerInteractions_ = false;
  bool permitMultiControllerFabrics_ = false;
  crypto::P256PublicKey operationalPublicKey_{};
  OperationalCredentialsDelegate* credentialsDelegate_ = nullptr;
  credentials::DeviceAttestationVerifier* attestationVerifier_ = nullptr;
  messaging::ExchangeManager* exchangeManager_ = nullptr;
  SessionEstablisher* establisher_ = nullptr;
  std::set<NodeId> sessions_;
  std::map<NodeId, Waiting> waiting_;
  network::Bytes rootPublicKey_;

  network::DeviceNetwork* network_ = nullptr;
  DevicePairingDelegate* pairingDelegate_ = nullptr;
  DeviceDiscoveryDelegate* discoveryDelegate_ = nullptr;
  std::unique_ptr<Commissionee> commissionee_;
  uint64_t generation_ = 0;  // counts commissionees, so late completions find theirs gone
  std::unique_ptr<NetworkEstablisher> networkEstablisher_;
  Callback<OnNOCChainGeneration> nocCallback_{&onNocChainGenerated, this};
  Callback<credentials::OnAttestationInformationVerification> attestationCallback_{&onAttestationVerified, this};
};

}  // namespace matter::controller
