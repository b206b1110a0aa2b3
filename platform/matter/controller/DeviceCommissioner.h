#pragma once

#include <cstdint>
#include <map>
#include <set>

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

// The controller's commissioner: its fabric identity, its exchange manager and the
// get-connected-device operation. Set up by DeviceControllerFactory. Only on the Matter thread.
class DeviceCommissioner {
 public:
  DeviceCommissioner() = default;
  DeviceCommissioner(const DeviceCommissioner&) = delete;
  DeviceCommissioner& operator=(const DeviceCommissioner&) = delete;
  ~DeviceCommissioner() { shutdown(); }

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

  // The establisher asked for sessions (not owned; null: devices are unreachable).
  void setSessionEstablisher(SessionEstablisher* establisher) { establisher_ = establisher; }
  // A session with `nodeId` is up: every waiting request is told, in request order.
  void onSessionEstablished(NodeId nodeId);
  // No session with `nodeId` could be made: every waiting request is told, in request order.
  void onSessionEstablishmentFailed(NodeId nodeId, Error error);
  // Ends the session with `nodeId` (the next request must establish one).
  void expireSession(NodeId nodeId) { sessions_.erase(nodeId); }
  // Marks every secure session for eviction: each node's next request must establish a new one.
  void expireAllSecureSessions() { sessions_.clear(); }

  // Leaves the fabric and drops waiting requests without telling them. Idempotent.
  void shutdown();

 private:
  friend class DeviceControllerFactory;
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
};

}  // namespace matter::controller
