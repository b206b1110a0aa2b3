#pragma once

// The simulated backend of the device network: devices from a JSON fixture, answering every
// request from a posted task as a device would, and journaling what each received.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/simulated/SimulatedDevice.h"

namespace matter::network {

// Only on the Matter thread.
class SimulatedDeviceNetwork final : public DeviceNetwork {
 public:
  SimulatedDeviceNetwork() = default;
  explicit SimulatedDeviceNetwork(std::vector<std::unique_ptr<SimulatedDevice>> devices)
      : devices_(std::move(devices)) {}
  // Replaces the devices by those of the fixture file `path`; on failure the devices stay.
  Error loadFixtureFile(const std::string& path);

  // The device named `name`, or null.
  SimulatedDevice* device(const std::string& name) const;
  const std::vector<std::unique_ptr<SimulatedDevice>>& devices() const { return devices_; }
  // The device's OTA requestor starts one query towards the incoming handler (see
  // SimulatedOtaRequestor.h). kIncorrectState for a device without requestor or fabric, or
  // while no handler is set.
  Error triggerOtaQuery(const std::string& name);
  // Takes the device off the network (false) or brings it back (true). Going away ends its
  // subscriptions on the device's side: no reports or keep-alives come from it any more, and
  // requests to it time out. kNotFound for an unknown name.
  Error setReachable(const std::string& name, bool reachable);
  // Changes an attribute's value on the device (adding it when new) and reports the new value to
  // every subscription covering it, as one single-entry report. kNotFound for an unknown name.
  Error setAttribute(const std::string& name, const AttributePath& path, const Bytes& tlv);
  // The device sends a check-in with `counter` to the controller it holds a fabric of; kNotFound
  // for an unknown name, kIncorrectState without fabric or receiver.
  Error checkIn(const std::string& name, uint32_t counter);
  void setCheckInReceiver(CheckInReceiver receiver) override { checkInReceiver_ = std::move(receiver); }
  // Live subscriptions the devices hold.
  size_t subscriptionCount() const { return subscriptions_.size(); }

  void findCommissionee(const setup::SetupPayload& payload, DiscoveryType type, Completion<PeerAddress> done) override;
  void startCommissionableDiscovery(uint8_t filterMode, std::function<void(const CommissionableNode&)> found) override;
  void stopCommissionableDiscovery() override;
  void establishPase(const PeerAddress& peer, uint32_t pin, Completion<CommissioneeHandle, Bytes> done) override;
  void readCommissioningInfo(CommissioneeHandle session, Completion<CommissioningInfo> done) override;
  void armFailSafe(CommissioneeHandle session, uint16_t seconds, Completion<> done) override;
  void requestAttestation(CommissioneeHandle session, const Bytes& nonce, Completion<AttestationResponse> done) override;
  void requestCsr(CommissioneeHandle session, const Bytes& nonce, Completion<CsrResponse> done) override;
  void scanNetworks(CommissioneeHandle session, bool thread, Completion<ScanResponse> done) override;
  void addOperationalCredentials(CommissioneeHandle session, const OperationalCredentials& credentials,
                                 Completion<uint8_t> done) override;
  void registerIcdClient(CommissioneeHandle session, const IcdRegistration& registration,
                         Completion<uint32_t> done) override;
  void addWiFiNetwork(CommissioneeHandle session, const Bytes& ssid, const Bytes& credentials,
                      Completion<> done) override;
  void addThreadNetwork(CommissioneeHandle session, const Bytes& dataset, Completion<> done) override;
  void connectNetwork(CommissioneeHandle session, Completion<> done) override;
  void closeSession(CommissioneeHandle session) override;
  void establishCase(const ScopedNodeId& peer, const Bytes& rootPublicKey, Completion<> done) override;
  void commissioningComplete(const ScopedNodeId& peer, Completion<> done) override;
  void removeFabric(const ScopedNodeId& peer, Completion<> done) override;
  void invoke(const ScopedNodeId& peer, const CommandPath& path, const Bytes& fields,
              std::optional<uint16_t> timedTimeoutMs, Completion<uint32_t, Bytes> done) override;
  void readAttributes(const ScopedNodeId& peer, const std::vector<AttributePath>& paths,
                      Completion<std::vector<AttributeReport>> done) override;
  void readEvents(const ScopedNodeId& peer, uint64_t minEventNumber, Completion<std::vector<EventReport>> done) override;
  void writeAttribute(const ScopedNodeId& peer, const AttributePath& path, const Bytes& value,
                      Completion<uint32_t> done) override;
  void subscribe(const ScopedNodeId& peer, const SubscribeRequest& request, SubscriptionObserver* observer,
                 Completion<app::SubscriptionId, uint16_t> done) override;
  void cancelSubscription(app::SubscriptionId id) override;
  void cancelSubscriptionsOf(SubscriptionObserver* observer) override;
  void lookupNode(uint64_t compressedFabricId, NodeId nodeId, std::chrono::milliseconds minLookup,
                  std::chrono::milliseconds maxLookup, Completion<NodeLookupResult> done) override;
  Error sessionAddress(const ScopedNodeId& peer, PeerAddress& out) const override;
  // A handler set arms the query of each requestor with "queryAfterMs"; null disarms them (the
  // network must outlive armed queries).
  void setIncomingInteractionHandler(IncomingInteractionHandler* handler) override;

 private:
  struct PaseSession {
    SimulatedDevice* device = nullptr;
    Bytes challenge;
    uint64_t discoveryGeneration = 0;
  };
  // The device of a PASE session, or null (the completion then gets kIncorrectState).
  SimulatedDevice* sessionDevice(CommissioneeHandle session) const;
  // The device holding a fabric with node id `nodeId`, or null.
  SimulatedDevice* operationalDevice(NodeId nodeId) const;
  // The operational device `nodeId` when it answers: otherwise null, with `error` set to
  // kAddressNotFound (no such node) or kTimeout (the node is gone).
  SimulatedDevice* answeringDevice(NodeId nodeId, Error& error) const;
  // The device's reports of `paths` (wildcards expanded; a missing concrete path as a status).
  static std::vector<AttributeReport> reportsOf(const SimulatedDevice& device, const std::vector<AttributePath>& paths);

  // One subscription a device holds; it sends a keep-alive each maximum interval.
  struct Subscription {
    app::SubscriptionId id = 0;
    SimulatedDevice* device = nullptr;
    SubscribeRequest request;
    SubscriptionObserver* observer = nullptr;
    uint16_t maxInterval = 0;
    ~Subscription();
  };
  static void sendKeepAlive(void* subscription);
  void endSubscriptionsOf(const SimulatedDevice* device);
  void reportChange(const SimulatedDevice* device, const AttributePath& path, const Bytes& tlv);
  // Sets (or adds) the attribute and reports it to the device's subscriptions while it is reachable.
  void storeAttribute(SimulatedDevice* device, const AttributePath& path, const Bytes& tlv);
  // triggerOtaQuery(), its refusal logged.
  void queryForOtaImage(const std::string& name);
  // True for the AnnounceOTAProvider command of the device's OTA requestor.
  static bool isOtaAnnouncement(const SimulatedDevice& device, const CommandPath& path);
  // Answers the announcement, then has the device query the controller for an image.
  void announceOtaProvider(SimulatedDevice* device, Completion<uint32_t, Bytes> done);
  // What a successful `command` does to the device's OnOff attribute ("switches").
  void applySwitch(SimulatedDevice* device, const SimulatedDevice::Command& command);

  std::vector<std::unique_ptr<SimulatedDevice>> devices_;
  std::map<CommissioneeHandle, PaseSession> sessions_;
  CommissioneeHandle nextSession_ = 1;
  uint64_t discoveryGeneration_ = 0;  // a stopped browse delivers nothing more
  IncomingInteractionHandler* incoming_ = nullptr;
  CheckInReceiver checkInReceiver_;
  std::map<app::SubscriptionId, std::unique_ptr<Subscription>> subscriptions_;
  app::SubscriptionId nextSubscription_ = 0x100;
  // Posted reports hold this weakly, so a network replaced meanwhile delivers nothing.
  std::shared_ptr<SimulatedDeviceNetwork*> self_ = std::make_shared<SimulatedDeviceNetwork*>(this);
  // A requestor's own query, armed on the event loop's timers.
  struct PendingOtaQuery {
    SimulatedDeviceNetwork* network;
    std::string device;
  };
  static void onOtaQueryTimer(void* context);
  std::vector<std::unique_ptr<PendingOtaQuery>> pendingOtaQueries_;
};

}  // namespace matter::network
