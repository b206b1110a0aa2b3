#pragma once

// The configuration records the caller fills for the adapter's entry points, and the records
// the adapter's callbacks receive. Plain values: copy them freely between threads.

#include <cstdint>
#include <string>
#include <vector>

namespace unified {

using Bytes = std::vector<uint8_t>;

// One path with data: an attribute value, command fields or report data as one TLV element.
struct PathData {
  uint16_t endpoint = 0;
  uint32_t cluster = 0;
  uint32_t id = 0;     // attribute, command or event id
  Bytes data;          // one TLV element
  uint32_t value = 0;  // the path's status (0: success) in write results and attribute reports
};

// The command form of PathData, used by command lists and command results.
struct CommandPathData {
  uint16_t endpoint = 0;
  uint32_t cluster = 0;
  uint32_t id = 0;             // command id
  Bytes data;                  // TLV command fields, or the response fields
  uint16_t value = 0;          // timed-invoke time-out in ms (0: none; always 0 in results)
  uint32_t status = 0;         // 0 in requests; the command response's status in results
};

// An event path (of a read) or an event report.
struct EventReport {
  uint16_t endpoint = 0;
  uint32_t cluster = 0;
  uint32_t eventId = 0;
  uint8_t urgentOrCritical = 0;  // path: urgent flag; report: 1 when the priority is critical (2)
  uint8_t priority = 0;          // reports only
  Bytes data;                    // reports only: the event's TLV data
  uint64_t eventNumber = 0;
  uint64_t timestamp = 0;
  uint8_t timestampIsEpoch = 0;
  uint32_t status = 0;           // the event's status, or the result of copying its data
};

struct InitDeviceControllerConfig {
  uint16_t vendorId = 0xFFFF;
  uint64_t fabricId = 0;
  uint64_t nodeId = 0;
  std::vector<uint32_t> cats;  // used only when it holds one or two tags
  bool enableCdTestKey = false;
  bool allowDevelopmentProduct = false;
  uint16_t port = 5540;
};

struct PairConfig {
  uint64_t nodeId = 0;
  std::string setupCode;        // manual code or QR payloads; a secret: never logged
  uint32_t setupPin = 0;        // a secret: never logged
  uint16_t discriminator = 0;
  std::string ipAddress;
  std::string wifiSsid;
  std::string wifiCredentials;  // a secret: never logged
  Bytes threadDataset;          // a secret: never logged
  bool scanBle = false;
  bool attemptWifiScan = false;
  bool attemptThreadScan = false;
  uint16_t port = 5540;
  bool notifyUncertified = false;
  bool allowUncertified = false;
  uint8_t icdRegistration = 0;
  bool allowUserActionFlows = false;
  uint16_t tcVersion = 0;
  uint16_t tcAcceptance = 0;
  bool useDiscriminator = false;
};

struct SendCommandConfig {
  uint64_t nodeId = 0;
  std::vector<CommandPathData> commands;
  bool timedRequest = false;
  uint16_t responseTimeoutMs = 0;  // 0: the stack's default
};

struct WriteAttributesConfig {
  uint64_t nodeId = 0;
  std::vector<PathData> writes;
  uint16_t timedWriteTimeoutMs = 0;  // 0: not timed
  uint16_t responseTimeoutMs = 0;    // 0: the stack's default
};

struct CreateReadClientConfig {
  uint64_t nodeId = 0;
  uint32_t readClientId = 0;
  bool subscribe = false;
  std::vector<PathData> attributePaths;  // endpoint, cluster and id only
  std::vector<EventReport> eventPaths;   // endpoint, cluster, event id and urgent flag only
  uint64_t minEventNumber = 0;
  uint16_t responseTimeoutMs = 0;
  uint16_t minIntervalFloor = 0;     // seconds
  uint16_t maxIntervalCeiling = 0;   // seconds
  bool keepSubscriptions = false;
  bool isFabricFiltered = false;
  bool isPeerLIT = false;
  uint8_t reservedFlag = 0;          // carried unchanged to the handler
};

struct DestroyReadClientConfig {
  uint64_t nodeId = 0;
  uint32_t readClientId = 0;
};

struct ResolveNodeAddressConfig {
  uint64_t nodeId = 0;
  uint64_t compressedFabricId = 0;  // 0: the commissioner's own
  uint32_t minLookupTimeMs = 0;     // 0: the stack's default (200)
  uint32_t maxLookupTimeMs = 0;     // 0: the stack's default (45000)
};

struct NodeAddressConfig {
  uint64_t nodeId = 0;
  bool connectFirst = false;
};

struct CommissioningConfig {
  enum Type : uint8_t { kWifiCredentials = 1, kThreadDataset = 2, kIcdRegistration = 3, kAttestationVerdict = 4 };
  uint64_t id = 0;
  uint8_t type = 0;
  std::string wifiSsid;
  std::string wifiCredentials;  // a secret: never logged
  Bytes threadDataset;          // a secret: never logged
  void* attestationDevice = nullptr;
  uint16_t attestationResult = 0;
  uint32_t stayActiveDurationMs = 0;
  uint64_t checkInNodeId = 0;
  uint64_t monitoredSubject = 0;
  Bytes symmetricKey;           // a secret: never logged
  uint8_t clientType = 0;
};

struct OtaOfferConfig {
  uint64_t nodeId = 0;
  uint8_t kind = 0;
  std::string imagePath;
  uint32_t queryDelay = 0;
  uint8_t applyAction = 0;  // limited to 0..3 by the entry point
  uint32_t applyDelay = 0;
  uint8_t clear = 0;
};

struct NodeConfigQuery {
  uint64_t issuerIndex = 0;
  uint8_t kind = 0;  // 0 kGetICACSR, 2 kGetICA, 3 kIssueNOC, 4 kIssueNOCUsingCSRElement
  uint64_t nodeId = 0;
  std::string csr;   // Base64
  Bytes nocsrElements;
  Bytes expectedNonce;
};

struct NodeConfig {
  uint64_t issuerIndex = 0;
  uint8_t kind = 0;  // 0 set the credentials, 1 carried without data, other values become 2
  std::string rootCa;
  std::string ica;
  std::string noc;
  Bytes ipk;         // a secret: never logged
};

struct WriteAttributesResult {
  std::vector<PathData> results;
  std::vector<PathData> unused;  // left empty in this system
};

struct ResolveNodeAddressResult {
  uint64_t nodeId = 0;
  std::vector<std::string> addresses;  // the resolved address first
  uint32_t idleRetransmissionIntervalMs = 0;
  uint32_t activeRetransmissionIntervalMs = 0;
  uint16_t activeThresholdMs = 0;
  uint8_t supportsTcpServer = 0;
};

struct NodeAddressResult {
  uint64_t nodeId = 0;
  uint8_t flags = 0;
  std::string address;
};

struct NodeConfigResult {
  void* reserved = nullptr;
  uint8_t kind = 0;
  std::string text;
};

}  // namespace unified
