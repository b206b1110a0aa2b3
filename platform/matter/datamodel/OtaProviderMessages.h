#pragma once

// The OTA Software Update Provider cluster's (0x29) commands and their fields in TLV both ways:
// the provider decodes requests and encodes responses, a requestor does the reverse. Plain values
// and pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::app::clusters::OtaSoftwareUpdateProvider {

inline constexpr uint32_t kClusterId = 0x29;
enum CommandId : uint32_t {
  kQueryImage = 0x00,
  kQueryImageResponse = 0x01,
  kApplyUpdateRequest = 0x02,
  kApplyUpdateResponse = 0x03,
  kNotifyUpdateApplied = 0x04,
};
enum class OTAQueryStatus : uint8_t { kUpdateAvailable = 0, kBusy = 1, kNotAvailable = 2, kDownloadProtocolNotSupported = 3 };
enum class OTAApplyUpdateAction : uint8_t { kProceed = 0, kAwaitNextAction = 1, kDiscontinue = 2 };
enum class OTADownloadProtocol : uint8_t { kBDXSynchronous = 0, kBDXAsynchronous = 1, kHTTPS = 2, kVendorSpecific = 3 };

using Bytes = std::vector<uint8_t>;

struct QueryImage {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint32_t softwareVersion = 0;
  // The protocols as they were listed, up to the first element that did not decode.
  std::vector<uint64_t> protocolsSupported;
  std::optional<uint16_t> hardwareVersion;
  std::optional<std::string> location;
  std::optional<bool> requestorCanConsent;
  std::optional<Bytes> metadataForProvider;
};

struct QueryImageResponse {
  OTAQueryStatus status = OTAQueryStatus::kNotAvailable;
  std::optional<uint32_t> delayedActionTime;
  std::optional<std::string> imageURI;
  std::optional<uint32_t> softwareVersion;
  std::optional<std::string> softwareVersionString;
  std::optional<Bytes> updateToken;
  std::optional<bool> userConsentNeeded;
  std::optional<Bytes> metadataForRequestor;
};

struct ApplyUpdateRequest {
  Bytes updateToken;
  uint32_t newVersion = 0;
};

struct ApplyUpdateResponse {
  OTAApplyUpdateAction action = OTAApplyUpdateAction::kProceed;
  uint32_t delayedActionTime = 0;
};

struct NotifyUpdateApplied {
  Bytes updateToken;
  uint32_t softwareVersion = 0;
};

// Each command's fields as one anonymous TLV structure. Decoding gives kInvalidArgument when a
// required field is missing, and the TLV reader's errors for malformed fields.
Bytes encode(const QueryImage& command);
Error decode(std::span<const uint8_t> tlv, QueryImage& command);
Bytes encode(const QueryImageResponse& command);
Error decode(std::span<const uint8_t> tlv, QueryImageResponse& command);
Bytes encode(const ApplyUpdateRequest& command);
Error decode(std::span<const uint8_t> tlv, ApplyUpdateRequest& command);
Bytes encode(const ApplyUpdateResponse& command);
Error decode(std::span<const uint8_t> tlv, ApplyUpdateResponse& command);
Bytes encode(const NotifyUpdateApplied& command);
Error decode(std::span<const uint8_t> tlv, NotifyUpdateApplied& command);

}  // namespace matter::app::clusters::OtaSoftwareUpdateProvider
