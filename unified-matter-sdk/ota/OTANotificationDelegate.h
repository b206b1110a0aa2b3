#pragma once

// What the OTA provider tells its host (the daemon) about each device's update: queries, apply
// requests, applied updates and failures. Implemented by the daemon.

#include <cstdint>
#include <optional>
#include <vector>

namespace unified {

// A device's image query as the provider received it.
struct OTAQueryImageInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint32_t softwareVersion = 0;
  // The download protocols in the order listed: 0 to 3, any other value given as 4.
  std::vector<uint8_t> protocolsSupported;
  std::optional<uint16_t> hardwareVersion;
  std::optional<bool> requestorCanConsent;
};

// An update named by its token: the version to apply (apply requests) or applied.
struct OTAUpdateInfo {
  std::vector<uint8_t> updateToken;
  uint32_t softwareVersion = 0;
};

// Called on the Matter thread. Each operation returns the result of telling the host (0: told);
// the provider does not act on it.
class OTANotificationDelegate {
 public:
  virtual uint32_t NotifyQueryImage(uint64_t nodeId, const OTAQueryImageInfo& query) = 0;
  virtual uint32_t NotifyApplyUpdate(uint64_t nodeId, const OTAUpdateInfo& update) = 0;
  virtual uint32_t NotifyUpdateApplied(uint64_t nodeId, const OTAUpdateInfo& update) = 0;
  virtual uint32_t NotifyOTAQueryImageFailure(uint64_t nodeId, uint8_t queryStatus) = 0;
  // `nodeId` is 0 when the failing transfer never learnt its node.
  virtual uint32_t NotifyBdxTransferFailure(uint64_t nodeId, uint32_t error) = 0;
  virtual ~OTANotificationDelegate() = default;
};

}  // namespace unified
