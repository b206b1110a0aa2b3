#include "matter-daemon/OTADelegate.h"

#include "matter-daemon/HexText.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/proto/OpenEnum.h"

namespace matterd {
namespace {

// Bounds the index written into protocols_supported, so the generated array must have room for at
// least this many entries.
constexpr std::size_t kMaxProtocols = 8;

// Matches the %lx in the log formats, which takes an unsigned long; the full id is kept where that
// type has 64 bits.
unsigned long nodeText(std::uint64_t nodeId) { return static_cast<unsigned long>(nodeId); }

}  // namespace

std::uint32_t OTADelegate::NotifyQueryImage(std::uint64_t nodeId, const unified::OTAQueryImageInfo& query) {
  rpc::logInfo(kLogTag, "[N: 0x%lx] NotifyQueryImage(vendorId: 0x%04x, productId: 0x%04x, softwareVersion: 0x%08x)",
               nodeText(nodeId), query.vendorId, query.productId, query.softwareVersion);
  NorvoMatter_QueryImageIndication indication = NorvoMatter_QueryImageIndication_init_zero;
  indication.node_id = nodeId;
  indication.vendor_id = query.vendorId;
  indication.product_id = query.productId;
  indication.software_version = query.softwareVersion;
  for (std::size_t i = 0; i < query.protocolsSupported.size(); ++i) {
    if (i >= kMaxProtocols) {
      rpc::logWarn(kLogTag, "[N: 0x%lx]   Ignoring extra supported protocol: 0x%02x", nodeText(nodeId),
                   query.protocolsSupported[i]);
      continue;
    }
    setOpenEnum(indication.protocols_supported[indication.protocols_supported_count++],
                query.protocolsSupported[i]);
  }
  indication.has_hardware_version = query.hardwareVersion.has_value();
  indication.hardware_version = query.hardwareVersion.value_or(0);
  indication.has_requestor_can_consent = query.requestorCanConsent.has_value();
  indication.requestor_can_consent = query.requestorCanConsent.value_or(false);
  return service_.indicate(kQueryImageIndication, NorvoMatter_QueryImageIndication_fields, &indication);
}

std::uint32_t OTADelegate::NotifyApplyUpdate(std::uint64_t nodeId, const unified::OTAUpdateInfo& update) {
  // The temporary string from upperHex lives until the whole call ends, so its c_str() stays valid
  // while the line is formatted.
  rpc::logInfo(kLogTag, "[N: 0x%lx] NotifyApplyUpdate(newVersion: 0x%08x, updateToken: %s)", nodeText(nodeId),
               update.softwareVersion, upperHex(update.updateToken).c_str());
  return indicateEvent(nodeId, NorvoMatter_OtaEventKind_OTA_EVENT_KIND_APPLY_UPDATE);
}

std::uint32_t OTADelegate::NotifyUpdateApplied(std::uint64_t nodeId, const unified::OTAUpdateInfo& update) {
  rpc::logInfo(kLogTag, "[N: 0x%lx] NotifyUpdateApplied(softwareVersion: 0x%08x, updateToken: %s)", nodeText(nodeId),
               update.softwareVersion, upperHex(update.updateToken).c_str());
  return indicateEvent(nodeId, NorvoMatter_OtaEventKind_OTA_EVENT_KIND_UPDATE_APPLIED);
}

std::uint32_t OTADelegate::NotifyOTAQueryImageFailure(std::uint64_t nodeId, std::uint8_t queryStatus) {
  rpc::logInfo(kLogTag, "[N: 0x%lx] NotifyOTAQueryImageFailure(status: 0x%02x)", nodeText(nodeId), queryStatus);
  return indicateEvent(nodeId, NorvoMatter_OtaEventKind_OTA_EVENT_KIND_QUERY_IMAGE_FAILURE);
}

std::uint32_t OTADelegate::NotifyBdxTransferFailure(std::uint64_t nodeId, std::uint32_t error) {
  rpc::logError(kLogTag, "[N: 0x%lx] NotifyBdxTransferFailure(err: 0x%04x)", nodeText(nodeId), error);
  return indicateEvent(nodeId, NorvoMatter_OtaEventKind_OTA_EVENT_KIND_BDX_TRANSFER_FAILURE);
}

// `kind` must be a NorvoMatter_OtaEventKind value, as the cast below does not check it.
std::uint32_t OTADelegate::indicateEvent(std::uint64_t nodeId, int kind) {
  NorvoMatter_OtaEventIndication indication = NorvoMatter_OtaEventIndication_init_zero;
  indication.node_id = nodeId;
  indication.kind = static_cast<NorvoMatter_OtaEventKind>(kind);
  return service_.indicate(kOtaEventIndication, NorvoMatter_OtaEventIndication_fields, &indication);
}

}  // namespace matterd
