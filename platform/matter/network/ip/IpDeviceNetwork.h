#pragma once
// The Matter-over-IP backend of the device network: commissionable discovery and operational
// address resolution through DNS-SD, PASE and CASE sessions, the commissioning steps and the
// interactions as Interaction Model messages over UDP. The blocking protocol steps run on a worker
// thread of its own, one at a time; completions are posted to the Matter thread. Exchanges that
// devices start (subscription reports, invokes, BDX) are taken by one unsolicited handler and
// driven by DeviceTraffic, each on a thread of its own; the CASE set-ups they start go to the
// responder, a few at once. As an operational node itself it publishes its DNS-SD record on
// each fabric it is given.
//
// Its sockets and mDNS stack live in the network namespace of the thread that makes it.
// Thread safety: the seam's calls only on the Matter thread (as DeviceNetwork says);
// setOperationalIdentity() and sessionAddress() from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/ip/CaseInitiator.h"
#include "platform/matter/network/ip/CaseResponder.h"
#include "platform/matter/network/ip/DeviceTraffic.h"
#include "platform/matter/network/ip/DnsSd.h"
#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/InteractionClient.h"
#include "platform/matter/network/ip/WorkQueue.h"

namespace matter::ip {

class IpDeviceNetwork final : public network::DeviceNetwork {
 public:
  // Opens the UDP socket (any port) and starts the mDNS stack on `interfaces` (all when empty).
  // Throws std::system_error or std::runtime_error when either cannot start.
  explicit IpDeviceNetwork(std::vector<std::string> interfaces = {});
  // Stops the message layer first, so that no wait of its threads outlasts it.
  ~IpDeviceNetwork() override;

  // The controller's UDP port and what it dropped so far (for tests and logs).
  uint16_t localPort() const { return manager_.localPort(); }
  DropCounters dropCounters() const { return manager_.dropCounters(); }

  void findCommissionee(const setup::SetupPayload& payload, network::DiscoveryType type,
                        network::Completion<network::PeerAddress> done) override;
  void startCommissionableDiscovery(uint8_t filterMode,
                                    std::function<void(const network::CommissionableNode&)> found) override;
  void stopCommissionableDiscovery() override;
  void establishPase(const network::PeerAddress& peer, uint32_t pin,
                     network::Completion<network::CommissioneeHandle, Bytes> done) override;
  void readCommissioningInfo(network::CommissioneeHandle session,
                             network::Completion<network::CommissioningInfo> done) override;
  void armFailSafe(network::CommissioneeHandle session, uint16_t seconds, network::Completion<> done) override;
  void requestAttestation(network::CommissioneeHandle session, const Bytes& nonce,
                          network::Completion<network::AttestationResponse> done) override;
  void requestCsr(network::CommissioneeHandle session, const Bytes& nonce,
                  network::Completion<network::CsrResponse> done) override;
  void scanNetworks(network::CommissioneeHandle session, bool thread,
                    network::Completion<network::ScanResponse> done) override;
  void addOperationalCredentials(network::CommissioneeHandle session, const network::OperationalCredentials& credentials,
                                 network::Completion<uint8_t> done) override;
  void registerIcdClient(network::CommissioneeHandle session, const network::IcdRegistration& registration,
                         network::Completion<uint32_t> done) override;
  void addWiFiNetwork(network::CommissioneeHandle session, const Bytes& ssid, const Bytes& credentials,
                      network::Completion<> done) override;
  void addThreadNetwork(network::CommissioneeHandle session, const Bytes& dataset, network::Completion<> done) override;
  void connectNetwork(network::CommissioneeHandle session, network::Completion<> done) override;
  void closeSession(network::CommissioneeHandle session) override;
  void establishCase(const network::ScopedNodeId& peer, const Bytes& rootPublicKey, network::Completion<> done) override;
  void commissioningComplete(const network::ScopedNodeId& peer, network::Completion<> done) override;
  void removeFabric(const network::ScopedNodeId& peer, network::Completion<> done) override;
  void invoke(const network::ScopedNodeId& peer, const network::CommandPath& path, const Bytes& fields,
              std::optional<uint16_t> timedTimeoutMs, network::Completion<uint32_t, Bytes> done) override;
  void readAttributes(const network::ScopedNodeId& peer, const std::vector<network::AttributePath>& paths,
                      network::Completion<std::vector<network::AttributeReport>> done) override;
  void readEvents(const network::ScopedNodeId& peer, uint64_t minEventNumber,
                  network::Completion<std::vector<network::EventReport>> done) override;
  void writeAttribute(const network::ScopedNodeId& peer, const network::AttributePath& path, const Bytes& value,
                      network::Completion<uint32_t> done) override;
  // The subscription's priming report reaches `observer` before the completion; later reports
  // come through the unsolicited handler, routed by the node and the subscription id.
  void subscribe(const network::ScopedNodeId& peer, const network::SubscribeRequest& request,
                 network::SubscriptionObserver* observer,
                 network::Completion<app::SubscriptionId, uint16_t> done) override;
  // Stops routing the subscription's reports; the device's next report of it is answered with
  // InvalidSubscription, which ends it there.
  void cancelSubscription(app::SubscriptionId id) override { traffic_.cancelSubscription(id); }
  void cancelSubscriptionsOf(network::SubscriptionObserver* observer) override {
    traffic_.cancelSubscriptionsOf(observer);
  }
  void setIncomingInteractionHandler(network::IncomingInteractionHandler* handler) override {
    traffic_.setHandler(handler);
  }
  // Resolves the node's operational advertisement through DNS-SD.
  void lookupNode(uint64_t compressedFabricId, network::NodeId nodeId, std::chrono::milliseconds minLookup,
                  std::chrono::milliseconds maxLookup, network::Completion<network::NodeLookupResult> done) override;
  // The address the node's last CASE session was made with (kept after the session ends).
  Error sessionAddress(const network::ScopedNodeId& peer, network::PeerAddress& out) const override;
  // Keeps this controller's credentials on a fabric (in the certificates' TLV form, over a copy of
  // `key`) for CASE with the fabric's nodes, replacing those given before for the same fabric.
  Error setOperationalIdentity(const network::OperationalIdentity& identity, const crypto::P256Keypair& key) override;

 private:
  // The one unsolicited handler of the exchange manager, on its I/O thread: dispatches each
  // exchange a device starts by protocol and opcode; never blocks.
  void onUnsolicited(std::unique_ptr<Exchange> exchange, Message message);

  struct Node {
    SessionHandle session = 0;  // 0: none open (made again on the next interaction)
    Bytes rootPublicKey;
  };
  // The rest runs on the worker thread.
  // Runs `step` over the PASE session `handle`; kIncorrectState when there is none.
  Error onCommissionee(network::CommissioneeHandle handle, const std::function<Error(InteractionClient&)>& step);
  // Runs `step` over the node's CASE session, making one first when none is open; a session whose
  // peer stopped answering (kTimeout) is dropped, so the next step makes a new one.
  Error onNode(const network::ScopedNodeId& peer, const std::function<Error(InteractionClient&)>& step);
  Error openCase(const network::ScopedNodeId& peer, Node& node);
  // Makes the session the node last set up with us its session (forgetting ours, which a node
  // that set up a new one, as after a restart, no longer holds).
  void adoptSessionOpenedBy(const network::ScopedNodeId& peer, Node& node);
  const FabricCredentials* fabricOf(const Bytes& rootPublicKey);
  // Posts the fabric to the worker, replacing one of the same root and fabric id, and publishes
  // the controller's operational record on it (withdrawing the one it replaces); `key` is the
  // key pair its credentials point at.
  void addFabric(const FabricCredentials& fabric, std::shared_ptr<const crypto::P256Keypair> key);
  // The controller's operational DNS-SD record on the fabric; 0 when it cannot be made.
  uint64_t publishOperationalRecord(const FabricCredentials& fabric);

  ExchangeManager manager_;
  DeviceTraffic traffic_{manager_, {}};
  DnsSd dnsSd_;
  std::mutex openedMutex_;
  std::map<network::ScopedNodeId, SessionHandle> opened_;  // Protected by openedMutex_: by the nodes, not yet adopted
  // Declared before the responder, whose threads note here the sessions that nodes set up.
  CaseResponder responder_{manager_, [this](const SessionPeer& node, SessionHandle session) {
                             std::lock_guard lock(openedMutex_);
                             opened_[{node.nodeId, node.fabricIndex}] = session;
                           }};
  uint64_t discovery_ = 0;                                   // Matter thread: the browse, 0 for none
  std::shared_ptr<bool> discoveryLive_;                      // Matter thread: cleared when it stops
  // Worker thread only.
  std::map<network::CommissioneeHandle, SessionHandle> commissionees_;
  network::CommissioneeHandle nextCommissionee_ = 1;
  std::map<network::ScopedNodeId, Node> nodes_;
  struct Fabric {
    FabricCredentials credentials;
    std::shared_ptr<const crypto::P256Keypair> key;  // what credentials.nocKey points at
    uint64_t record = 0;                             // its DNS-SD publication, 0 for none
  };
  std::vector<Fabric> fabrics_;
  mutable std::mutex addressesMutex_;
  std::map<network::ScopedNodeId, network::PeerAddress> addresses_;  // guarded by addressesMutex_
  WorkQueue worker_;  // last: joined first, before what its work uses goes
};

}  // namespace matter::ip
