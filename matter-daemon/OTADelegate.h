#pragma once
// Turns the OTA provider's notifications into indications to the peer: 20 for an image query
// (its first 8 download protocols), 21 with the kind for apply requests, applied updates and
// failures. Versions, tokens and error codes appear only in the log lines (tag "OTA", each
// beginning "[N: 0x<node id>] ").
//
// Thread safety: called on the Matter thread; the service's indicate is safe from any thread.

#include <cstdint>

#include "unified-matter-sdk/ota/OTANotificationDelegate.h"

namespace matterd {

class NorvoMatterService;

class OTADelegate final : public unified::OTANotificationDelegate {
 public:
  static constexpr const char* kLogTag = "OTA";
  static constexpr std::uint16_t kQueryImageIndication = 20;
  static constexpr std::uint16_t kOtaEventIndication = 21;

  // `service` sends the indications; it owns this delegate.
  explicit OTADelegate(NorvoMatterService& service) : service_(service) {}

  // Each returns the result of the indication's send.
  std::uint32_t NotifyQueryImage(std::uint64_t nodeId, const unified::OTAQueryImageInfo& query) override;
  std::uint32_t NotifyApplyUpdate(std::uint64_t nodeId, const unified::OTAUpdateInfo& update) override;
  std::uint32_t NotifyUpdateApplied(std::uint64_t nodeId, const unified::OTAUpdateInfo& update) override;
  std::uint32_t NotifyOTAQueryImageFailure(std::uint64_t nodeId, std::uint8_t queryStatus) override;
  std::uint32_t NotifyBdxTransferFailure(std::uint64_t nodeId, std::uint32_t error) override;

 private:
  std::uint32_t indicateEvent(std::uint64_t nodeId, int kind);

  NorvoMatterService& service_;
};

}  // namespace matterd
