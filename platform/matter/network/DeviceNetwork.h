#pragma once

// The one seam through which the controller reaches devices: discovery, secure sessions, the
// commissioning steps, interactions and the hooks of device-initiated traffic (OTA queries and
// BDX). Backends: the simulated device network (tests) and, later, Matter over IP. Nothing above
// this header knows which backend runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <chrono>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/datamodel/DataModelPaths.h"
#include "platform/matter/datamodel/NodeIds.h"
#include "platform/matter/setup/SetupPayload.h"

namespace matter::crypto {
class P256Keypair;
}

namespace matter::network {

using Bytes = std::vector<uint8_t>;
using app::NodeId;
using app::ScopedNodeId;

// The transport of a peer address (the stack's numbering).
enum class TransportType : uint8_t { kUndefined = 0, kUdp = 1, kBle = 2, kTcp = 3, kWiFiPaf = 4, kNfc = 5 };

// Where a node is reached: an IP address (with an optional interface name) or, over BLE, the
// device advertising the discriminator (over NFC, its short id in `discriminator`).
struct PeerAddress {
  TransportType transport = TransportType::kUndefined;
  std::string ip;
  uint16_t port = 0;
  std::string interface;
  uint16_t discriminator = 0;
  bool shortDiscriminator = false;
};

// A commissionable node as discovery reports it.
struct CommissionableNode {
  std::vector<std::string> ipAddresses;
  uint16_t port = 0;
  std::string interface;
  uint16_t longDiscriminator = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t commissioningMode = 0;  // 0: no commissioning window open
};

// Which transports a search for a commissionee may use.
enum class DiscoveryType : uint8_t { kNetworkOnly, kAll };

// What the controller reads from a commissionee before it changes anything.
struct CommissioningInfo {
  struct NetworkCluster {
    uint16_t endpoint = 0xFFFF;  // 0xFFFF: absent
    uint8_t connectTime = 0;
  };
  NetworkCluster wifi, thread, ethernet;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint64_t breadcrumb = 0;
  uint16_t recommendedFailSafeTime = 60;
  uint8_t regulatoryLocation = 0;
  uint8_t locationCapability = 0;
  bool requiresUtc = false, requiresTimeZone = false, requiresDefaultNtp = false, requiresTrustedTimeSource = false;
  uint8_t maxTimeZoneListSize = 0;
  uint8_t maxDstOffsetListSize = 0;
  struct Icd {
    bool isLit = false;
    bool checkInProtocolSupport = false;
    uint32_t idleModeDuration = 0;
    uint32_t activeModeDuration = 0;
    uint16_t activeModeThreshold = 0;
    uint32_t userActiveModeTriggerHint = 0;
    std::string userActiveModeTriggerInstruction;
  } icd;
  // The root public keys and node ids of the fabrics the device already belongs to.
  struct Fabric {
    Bytes rootPublicKey;
    uint64_t fabricId = 0;
    NodeId nodeId = 0;
  };
  std::vector<Fabric> fabrics;
};

struct AttestationResponse {
  Bytes dac, pai, attestationElements, attestationSignature;
};

// The device's answer to a CSR request: TLV NOCSR elements (1: CSR DER, 2: the nonce) and their
// signature by the DAC key.
struct CsrResponse {
  Bytes nocsrElements, attestationSignature;
};

struct WiFiScanResult {
  uint8_t security = 0;
  Bytes ssid, bssid;
  uint16_t channel = 0;
  uint8_t band = 0;
  int8_t rssi = 0;
};
struct ThreadScanResult {
  uint16_t panId = 0;
  uint64_t extendedPanId = 0;
  std::string networkName;
  uint16_t channel = 0;
  uint8_t version = 0;
  Bytes extendedAddress;
  int8_t rssi = 0;
  uint8_t lqi = 0;
};
struct ScanResponse {
  uint8_t networkingStatus = 0;
  std::string debugText;
  std::optional<std::vector<WiFiScanResult>> wifi;
  std::optional<std::vector<ThreadScanResult>> thread;
};

// An ICD client registration (check-in node, monitored subject, 16-byte key, client type).
struct IcdRegistration {
  NodeId checkInNodeId = 0;
  uint64_t monitoredSubject = 0;
  Bytes symmetricKey;
  uint8_t clientType = 0;
};

// The operational credentials installed on a commissionee.
struct OperationalCredentials {
  Bytes rcac, icac, noc, ipk;
  uint64_t caseAdminSubject = 0;
  uint16_t adminVendorId = 0;
};

using AttributePath = app::ConcreteDataAttributePath;
struct CommandPath {
  uint16_t endpoint = 0;
  uint32_t cluster = 0;
  uint32_t command = 0;
};
struct AttributeReport {
  AttributePath path;
  Bytes tlv;        // empty when status is not 0
  uint32_t status = 0;
};
struct EventReport {
  uint16_t endpoint = 0;
  uint32_t cluster = 0;
  uint32_t event = 0;
  uint64_t eventNumber = 0;
  uint8_t priority = 0;
  uint64_t timestamp = 0;
  bool epochTimestamp = false;
  Bytes tlv;
};

// Where an operational node can be reached, as its operational advertisement tells it: every
// address in the order found, its reliable-messaging intervals and whether it serves TCP.
struct NodeLookupResult {
  std::vector<PeerAddress> addresses;
  uint32_t mrpIdleRetransmitMs = 500;
  uint32_t mrpActiveRetransmitMs = 300;
  uint16_t mrpActiveThresholdMs = 4000;
  bool supportsTcpServer = false;
};

// What a subscription asks of a node: the paths, the oldest event wanted (0: all) and the
// reporting bounds in seconds.
struct SubscribeRequest {
  std::vector<AttributePath> attributePaths;
  std::vector<app::EventPathParams> eventPaths;
  uint64_t minEventNumber = 0;
  uint16_t minIntervalFloor = 0;
  uint16_t maxIntervalCeiling = 60;
  bool keepSubscriptions = false;
};

// The controller side of live subscriptions. Called on the Matter thread, never from inside a
// DeviceNetwork call.
class SubscriptionObserver {
 public:
  virtual ~SubscriptionObserver() = default;
  // One report of subscription `id` (the priming report comes before the subscribe completion,
  // with the id the completion will carry). An empty report is the keep-alive the node sends
  // at least once per maximum interval.
  virtual void onSubscriptionReport(app::SubscriptionId id, const std::vector<AttributeReport>& attributes,
                                    const std::vector<EventReport>& events) = 0;
};

// This controller's own identity on a fabric: its certificates (DER; no ICAC when empty), the
// fabric's identity protection key (16 bytes) and its ids.
struct OperationalIdentity {
  Bytes rcac, icac, noc, ipk;
  uint64_t fabricId = 0;
  NodeId nodeId = 0;
  uint8_t fabricIndex = 0;  // the controller's index of this fabric
};

// A secure (PASE) session with a commissionee; 0 is no session.
using CommissioneeHandle = uint64_t;

template <typename... Results>
using Completion = std::function<void(Error, Results...)>;

// What a controller-served command answers: a status, and when it answers with data, the
// response command and its TLV fields.
struct InvokeAnswer {
  uint32_t status = 0;
  uint32_t responseCommand = 0;
  Bytes fields;  // empty: a status-only answer

  static InvokeAnswer ofStatus(uint32_t status) { return {status, 0, {}}; }
};

// Traffic that devices start towards the controller: OTA provider commands and BDX transfers.
// Called on the Matter thread.
class IncomingInteractionHandler {
 public:
  virtual ~IncomingInteractionHandler() = default;
  // An invoke of a controller-served command; `respond` answers it once.
  virtual void onInvoke(const ScopedNodeId& peer, const CommandPath& path, const Bytes& fields,
                        std::function<void(const InvokeAnswer&)> respond) = 0;
  // A BDX message of `messageType` from `peer` (receive init, block query, ...); `reply` sends
  // one message back (type and payload).
  virtual void onBdxMessage(const ScopedNodeId& peer, uint8_t messageType, const Bytes& payload,
                            std::function<void(uint8_t messageType, const Bytes& payload)> reply) = 0;
};

// The device network. Every operation runs on the Matter thread and answers through its
// completion later, on the Matter thread, never from inside the call. A completion is called
// exactly once unless the operation is cancelled (stopCommissionableDiscovery, closeSession).
class DeviceNetwork {
 public:
  virtual ~DeviceNetwork() = default;

  // --- discovery
  // Looks for the commissionee a setup payload describes (by discriminator, over the transports
  // allowed); kNotFound when none answers within the backend's search time.
  virtual void findCommissionee(const setup::SetupPayload& payload, DiscoveryType type,
                                Completion<PeerAddress> done) = 0;
  // Browses commissionable nodes (commissioning mode `filterMode`, 0: any) and reports each one
  // found until stopped.
  virtual void startCommissionableDiscovery(uint8_t filterMode,
                                            std::function<void(const CommissionableNode&)> found) = 0;
  virtual void stopCommissionableDiscovery() = 0;

  // --- commissioning over a PASE session
  // Opens a PASE session with the node at `peer` using `pin`; the completion also carries the
  // session's attestation challenge. A wrong PIN or no node gives an error and no session.
  virtual void establishPase(const PeerAddress& peer, uint32_t pin, Completion<CommissioneeHandle, Bytes> done) = 0;
  virtual void readCommissioningInfo(CommissioneeHandle session, Completion<CommissioningInfo> done) = 0;
  virtual void armFailSafe(CommissioneeHandle session, uint16_t seconds, Completion<> done) = 0;
  virtual void requestAttestation(CommissioneeHandle session, const Bytes& nonce, Completion<AttestationResponse> done) = 0;
  virtual void requestCsr(CommissioneeHandle session, const Bytes& nonce, Completion<CsrResponse> done) = 0;
  virtual void scanNetworks(CommissioneeHandle session, bool thread, Completion<ScanResponse> done) = 0;
  // Installs the fabric's credentials; the completion carries the fabric index the device chose.
  virtual void addOperationalCredentials(CommissioneeHandle session, const OperationalCredentials& credentials,
                                         Completion<uint8_t> done) = 0;
  virtual void registerIcdClient(CommissioneeHandle session, const IcdRegistration& registration,
                                 Completion<uint32_t> done) = 0;
  virtual void addWiFiNetwork(CommissioneeHandle session, const Bytes& ssid, const Bytes& credentials,
                              Completion<> done) = 0;
  virtual void addThreadNetwork(CommissioneeHandle session, const Bytes& dataset, Completion<> done) = 0;
  // Connects the device to the network it was given (or keeps its current one).
  virtual void connectNetwork(CommissioneeHandle session, Completion<> done) = 0;
  // Ends a PASE session (its pending completions are dropped); the fail-safe of a device that
  // was not completed expires and undoes what the session added.
  virtual void closeSession(CommissioneeHandle session) = 0;

  // --- operational (CASE) sessions and interactions
  // Makes an operational session with `peer` on the fabric of `rootPublicKey`.
  virtual void establishCase(const ScopedNodeId& peer, const Bytes& rootPublicKey, Completion<> done) = 0;
  // Ends commissioning over the operational session; disarms the fail-safe.
  virtual void commissioningComplete(const ScopedNodeId& peer, Completion<> done) = 0;
  // Removes the fabric of `peer` from the device (unpairing); whatever the device answers, the
  // network keeps no session with `peer` afterwards.
  virtual void removeFabric(const ScopedNodeId& peer, Completion<> done) = 0;
  // One command; the completion carries the command's status and its response fields. With
  // `timedTimeoutMs` the command is a timed interaction: a timed request of that window (ms)
  // goes first. A command that needs one and is sent without it is answered with the status
  // NeedsTimedInteraction (0xC6), as a device answers it.
  virtual void invoke(const ScopedNodeId& peer, const CommandPath& path, const Bytes& fields,
                      std::optional<uint16_t> timedTimeoutMs, Completion<uint32_t, Bytes> done) = 0;
  virtual void readAttributes(const ScopedNodeId& peer, const std::vector<AttributePath>& paths,
                              Completion<std::vector<AttributeReport>> done) = 0;
  virtual void readEvents(const ScopedNodeId& peer, uint64_t minEventNumber, Completion<std::vector<EventReport>> done) = 0;
  // Writes one attribute; the completion carries the path's status.
  virtual void writeAttribute(const ScopedNodeId& peer, const AttributePath& path, const Bytes& value,
                              Completion<uint32_t> done) = 0;

  // Subscribes to `request` on `peer`: `observer` (not owned) gets the priming report, then the
  // completion carries the subscription id and the maximum interval the node chose (seconds).
  // Reports and keep-alives follow until cancelSubscription(); a node that goes away simply stops
  // sending them (the controller notices the missing keep-alive). An unreachable node: kTimeout.
  // (The defaults of this and the next three operations, for backends that do not offer them
  // yet, answer kNotImplemented.)
  virtual void subscribe(const ScopedNodeId& peer, const SubscribeRequest& request, SubscriptionObserver* observer,
                         Completion<app::SubscriptionId, uint16_t> done);
  // Ends subscription `id` at once: its observer is called no more. Unknown ids are ignored.
  virtual void cancelSubscription(app::SubscriptionId) {}
  // Ends every subscription that reports to `observer`, also one still being set up, for an
  // observer that goes away: it is called no more (a pending subscribe's completion may still come).
  virtual void cancelSubscriptionsOf(SubscriptionObserver*) {}

  // --- operational discovery and session addresses
  // Resolves node `nodeId` of the fabric with compressed id `compressedFabricId` from its
  // operational advertisements, waiting at least `minLookup` and at most `maxLookup`.
  // kNotFound when no node answers.
  virtual void lookupNode(uint64_t compressedFabricId, NodeId nodeId, std::chrono::milliseconds minLookup,
                          std::chrono::milliseconds maxLookup, Completion<NodeLookupResult> done);
  // The address the operational session with `peer` runs over, answered at once (the session
  // holds it): kNotFound when the node is not known to the network.
  virtual Error sessionAddress(const ScopedNodeId& peer, PeerAddress& out) const;

  // Where authenticated check-in messages of intermittently connected devices go: `receiver`
  // gets the device and its counter, on the Matter thread. Empty drops them. Backends without
  // such devices may keep the default, which drops them.
  using CheckInReceiver = std::function<void(const ScopedNodeId& peer, uint32_t counter)>;
  virtual void setCheckInReceiver(CheckInReceiver) {}

  // Where device-initiated traffic goes (not owned; null drops it).
  virtual void setIncomingInteractionHandler(IncomingInteractionHandler* handler) = 0;

  // Gives the network this controller's identity on a fabric and the key pair of its NOC (the
  // network keeps its own copy), which operational sessions with the fabric's nodes need. Answers
  // at once: kInvalidArgument for certificates it cannot use. A backend whose sessions need no
  // identity ignores it.
  virtual Error setOperationalIdentity(const OperationalIdentity& identity, const crypto::P256Keypair& key) {
    (void)identity;
    (void)key;
    return Error();
  }
};

// The text form of `address`, at most 75 characters: "UDP:<ip>%<interface>:<port>" for IPv4,
// "UDP:[<ip>%<interface>]:<port>" otherwise (TCP likewise), "BLE", "Wi-Fi PAF", "NFC:<id>",
// "UNDEFINED"; the interface part is left out when no interface is set.
std::string peerAddressText(const PeerAddress& address);

// The process's device network: the one installed with setDeviceNetwork(), else the simulated
// network loaded on first use from the fixture named by NORVO_MATTER_SIM_DEVICES (and steered
// through the FIFO named by NORVO_MATTER_SIM_CONTROL, when set) (empty when the
// variable is unset). Only on the Matter thread.
DeviceNetwork& deviceNetwork();
// Installs `network` (not owned) as the process's device network; null restores the default.
void setDeviceNetwork(DeviceNetwork* network);

}  // namespace matter::network
