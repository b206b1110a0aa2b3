#pragma once

// One device of the simulated device network: what the fixture says it is (identity, transport,
// attestation material, data model, scan results, ICD behaviour, OTA requestor, injected
// failures), what it holds now (fabrics, network configuration, ICD clients) and the journal of
// what it received. Only on the Matter thread (tests read it there or after the loop stopped).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/network/DeviceNetwork.h"

namespace matter::network {

struct SimulatedDevice {
  enum class Transport : uint8_t { kOnNetwork, kBle, kWiFi, kThread };
  struct Attribute {
    AttributePath path;
    Bytes tlv;
  };
  struct Command {
    // What a successful command does to the boolean attribute 0 of its endpoint and cluster (the
    // On/Off cluster's OnOff): nothing, set it true, set it false, or flip it.
    enum class Switch : uint8_t { kNone, kOn, kOff, kToggle };
    CommandPath path;
    uint32_t status = 0;
    Bytes response;
    Switch switches = Switch::kNone;
    bool needsTimedInteraction = false;  // refused without a timed request first
  };
  struct Fabric {
    uint8_t index = 0;
    Bytes rcac, icac, noc;
    Bytes rootPublicKey;
    uint64_t fabricId = 0;
    NodeId nodeId = 0;
    bool committed = false;  // false until commissioning completes; a fail-safe expiry removes it
    // The controller's index of this fabric, learned from its operational session (or the
    // fixture); the fabric the device's own requests are attributed to.
    uint8_t controllerFabricIndex = 0;
  };

  // --- from the fixture
  std::string name;
  uint32_t setupPin = 0;
  uint16_t discriminator = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  Transport transport = Transport::kOnNetwork;
  std::vector<std::string> addresses;
  uint16_t port = 5540;
  std::string interface;
  uint8_t commissioningMode = 1;
  Bytes dac, pai;
  Bytes certificationDeclaration;  // the CMS envelope the device presents
  crypto::P256Keypair dacKey;
  std::vector<Attribute> attributes;
  std::vector<Command> commands;
  std::vector<EventReport> events;
  ScanResponse scanResponse;
  uint32_t scanError = 0;
  CommissioningInfo::Icd icd;
  uint32_t icdCounter = 0;
  bool hasOtaRequestor = false;
  uint16_t otaRequestorEndpoint = 0;
  uint32_t softwareVersion = 0;
  std::optional<uint32_t> otaQueryAfterMs;  // query by itself this long after the controller serves
  uint16_t otaMaxBlockSize = 1024;         // the block size its receive init proposes
  std::string otaDownloadPath;             // where it stores a downloaded image (empty: kept in memory)
  Bytes otaDownloaded;                     // the last image it downloaded
  // Step name (as journaled) -> error code the device answers that step with.
  std::map<std::string, uint32_t> failures;
  // What its operational advertisement carries besides the addresses (MRP values, TCP).
  NodeLookupResult lookup;
  // The maximum interval it grants subscriptions (seconds); 0: the request's ceiling.
  uint16_t maxInterval = 0;

  // --- state
  std::vector<Fabric> fabrics;
  crypto::P256Keypair operationalKey;
  bool failSafeArmed = false;
  Bytes wifiSsid, wifiCredentials, threadDataset;
  bool networkConnected = false;
  std::vector<IcdRegistration> icdClients;
  std::vector<std::string> journal;
  // False while the device is gone from the network: it answers nothing (requests time out) and
  // sends no reports or keep-alives.
  bool reachable = true;

  // Appends `step` to the journal; the error the fixture injects for it (success when none).
  Error receive(const std::string& step);
  // The fabric whose node id is `nodeId`, or null.
  Fabric* fabricOf(NodeId nodeId);
  // The attribute at the concrete `path`, or null.
  Attribute* attributeAt(const AttributePath& path);
};

// The devices of a fixture: {"devices": [device, ...]}. A device has "name", "setupPin",
// "discriminator", "vendorId", "productId" and "transport" ("on-network", "ble", "wifi",
// "thread"), and may have "addresses", "port", "interface", "commissioningMode", "attestation"
// {"dac", "pai", "dacKey" (hex of the 97-byte serialized key pair),
// "certificationDeclaration"}, "attributes" [{"endpoint",
// "cluster", "attribute", "tlv"}], "commands" [{"endpoint", "cluster", "command", "status",
// "response", "switches" ("on", "off", "toggle": what the command does to attribute 0 of its
// endpoint and cluster, reported to subscriptions), "timed" (true: needs a timed interaction)}],
// "events" [{"endpoint", "cluster", "event", "number", "priority", "timestamp",
// "epoch", "tlv"}], "networkScan" {"error", "networkingStatus", "debugText", "wifi" [{"security",
// "ssid", "bssid", "channel", "band", "rssi"}], "thread" [{"panId", "extendedPanId",
// "networkName", "channel", "version", "extendedAddress", "rssi", "lqi"}]}, "icd" {"lit",
// "checkInProtocol", "idleModeDuration", "activeModeDuration", "activeModeThreshold",
// "userActiveModeTriggerHint", "userActiveModeTriggerInstruction", "counter"}, "otaRequestor"
// {"endpoint", "softwareVersion", "queryAfterMs", "maxBlockSize", "downloadPath"}, "operational"
// {"nodeId", "fabricIndex"} (a device already on the controller's fabric), "mrp" {"idle",
// "active", "threshold"} (ms), "tcpServer", "maxInterval" (seconds) and "failures" {journal step:
// error code}. Byte strings are hex.
// kInvalidArgument, with the reason logged, for text that is not such JSON.
Error loadSimulatedDevices(const std::string& json, std::vector<std::unique_ptr<SimulatedDevice>>& out);

}  // namespace matter::network
