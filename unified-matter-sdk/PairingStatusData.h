#pragma once

// Pairing reports: the kinds, the typed records the progress callback receives, and the byte
// layout in which the pairing handler hands a report's data to the adapter.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "unified-matter-sdk/AdapterRecords.h"

namespace unified {

enum PairingStatusKind : uint8_t {
  kPairingComplete = 1,
  kNextPayloadStarted = 3,
  kPairingFinished = 4,
  kPairingFailed = 5,
  kCommissioningStatus = 6,
  kCommissioningInfo = 7,
  kFabricCheck = 8,
  kWiFiScanResult = 9,
  kThreadScanResult = 10,
  kScanFailure = 11,
  kAttestationResult = 13,
  kICDRegistrationInfoRequired = 14,
  kICDRegistrationComplete = 15,
  kICDStayActiveComplete = 16,
  kWiFiCredentialsNeeded = 17,
  kThreadCredentialsNeeded = 18,
  kUserActionRequired = 19,
  kCustomFlow = 20,
};

// The typed data of one progress report. Read-only while the callback runs.
class PairingStatusData {
 public:
  virtual ~PairingStatusData() = default;
  uint64_t nodeId = 0;
};

// Kinds 1, 6 and 11.
struct PairingProgressData final : PairingStatusData {
  uint8_t stage = 0;
  uint8_t completedStage = 0;
  std::string text;  // kind 1: the setup payload as QR text, or empty
  uint8_t transportType = 0;
};

// Kind 7.
struct CommissioningInfoData final : PairingStatusData {
  struct NetworkCluster {
    uint16_t endpoint = 0xFFFF;  // 0xFFFF: absent
    uint8_t minConnectionTime = 0;
  };
  NetworkCluster wifi, thread, ethernet;
  uint16_t vendorId = 0xFFFF;
  uint16_t productId = 0xFFFF;
  uint64_t breadcrumb = 0;
  uint16_t recommendedFailSafeTime = 0;
  uint8_t regulatoryLocation = 0;
  uint8_t locationCapability = 0;
  bool requiresUtc = false;
  bool requiresTimeZone = false;
  bool requiresDefaultNtp = false;
  bool requiresTrustedTimeSource = false;
  uint8_t maxTimeZoneListSize = 0;
  uint8_t maxDstOffsetListSize = 0;
};

// Kind 8.
struct FabricCheckData final : PairingStatusData {
  uint8_t stage = 0;
  uint64_t pairingId = 0;
  uint64_t existingNodeId = 0;
};

// Kinds 9 and 10.
struct NetworkScanData final : PairingStatusData {
  struct WiFiNetwork {
    uint32_t security = 0;
    Bytes ssid;
    Bytes bssid;
    uint16_t channel = 0;
    uint8_t band = 0;
    int8_t rssi = 0;
  };
  struct ThreadNetwork {
    uint16_t panId = 0;
    uint64_t extendedPanId = 0;
    std::string networkName;
    uint16_t channel = 0;
    uint8_t version = 0;
    Bytes extendedAddress;
    int8_t rssi = 0;
    uint8_t lqi = 0;
  };
  uint8_t networkingStatus = 0;
  std::string debugText;
  std::optional<std::vector<WiFiNetwork>> wifiNetworks;
  std::optional<std::vector<ThreadNetwork>> threadNetworks;
};

// Kind 13.
struct AttestationResultData final : PairingStatusData {
  void* device = nullptr;  // handed back with the verdict
  uint16_t result = 0;
};

// Kinds 14, 15 and 16.
struct IcdStatusData final : PairingStatusData {
  uint8_t fabricIndex = 0;
  uint64_t icdNodeId = 0;
  uint32_t icdCounter = 0;
  uint32_t promisedActiveDurationMs = 0;
};

// Kinds 19 and 20.
struct PayloadRefusedData final : PairingStatusData {
  uint64_t vendorId = 0;
  uint64_t productId = 0;
};

// Writes a report's data in the order the kind lists its fields: integers little-endian at their
// width, texts and byte strings as a 16-bit length and the bytes, lists as an 8-bit count.
class PairingReportWriter {
 public:
  PairingReportWriter& u8(uint8_t value) { return integer(value, 1); }
  PairingReportWriter& u16(uint16_t value) { return integer(value, 2); }
  PairingReportWriter& u32(uint32_t value) { return integer(value, 4); }
  PairingReportWriter& u64(uint64_t value) { return integer(value, 8); }
  PairingReportWriter& bytes(std::span<const uint8_t> value);
  PairingReportWriter& text(const std::string& value);
  const Bytes& data() const { return data_; }

 private:
  PairingReportWriter& integer(uint64_t value, int width);
  Bytes data_;
};

// The record of a progress kind built from the report's data, or null for a kind without record
// or data that does not hold the kind's fields. Pure; safe on any thread.
std::shared_ptr<const PairingStatusData> buildPairingStatusData(uint8_t kind, uint64_t nodeId,
                                                               std::span<const uint8_t> reportData);

}  // namespace unified
