// The progress of a pairing on the Matter thread, and the attestation that awaits the peer's
// verdict (method 19).

#include <pb_encode.h>

#include <algorithm>
#include <vector>

#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/PairingStatusContext.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/proto/OpenEnum.h"
#include "unified-matter-sdk/PairingStatusData.h"

namespace matterd {
namespace {

constexpr std::uint16_t kPairingStatusIndication = 4;
constexpr std::uint16_t kWiFiScanResultIndication = 5;
constexpr std::uint16_t kCommissioningInfoIndication = 6;
constexpr std::uint16_t kFabricCheckIndication = 8;
constexpr std::uint16_t kAttestationResultIndication = 19;

// The braces fill the message by position, so the values must stay in the order of the generated
// struct's fields. The same holds for the basic info and general commissioning parts below.
NorvoMatter_NetworkClusterInfo clusterInfo(const unified::CommissioningInfoData::NetworkCluster& cluster) {
  return {cluster.endpoint, cluster.minConnectionTime};
}

NorvoMatter_CommissioningInfoIndication commissioningInfo(std::uint64_t pairingId,
                                                          const unified::CommissioningInfoData& info) {
  NorvoMatter_CommissioningInfoIndication out = NorvoMatter_CommissioningInfoIndication_init_zero;
  out.pairing_id = pairingId;
  // nanopb leaves out an optional submessage whose has_ flag is false, even if its fields were
  // filled. Each nested part therefore needs its flag set along with its values.
  out.has_network_clusters = true;
  // All three clusters are marked present, whatever the device reported, so the peer has to judge
  // them by the values inside and not by their presence.
  out.network_clusters.has_wifi = out.network_clusters.has_thread = out.network_clusters.has_ethernet = true;
  out.network_clusters.wifi = clusterInfo(info.wifi);
  out.network_clusters.thread = clusterInfo(info.thread);
  out.network_clusters.ethernet = clusterInfo(info.ethernet);
  out.has_basic_info = true;
  out.basic_info = {info.vendorId, info.productId};
  out.has_general_commissioning = true;
  out.general_commissioning = {info.breadcrumb, info.recommendedFailSafeTime, info.regulatoryLocation,
                               info.locationCapability};
  out.requires_utc = info.requiresUtc;
  out.requires_time_zone = info.requiresTimeZone;
  out.requires_default_ntp = info.requiresDefaultNtp;
  out.requires_trusted_time_source = info.requiresTrustedTimeSource;
  out.max_time_zone_size = info.maxTimeZoneListSize;
  out.max_dst_size = info.maxDstOffsetListSize;
  return out;
}

// Writes each Wi-Fi network of `*arg` (a list of NetworkScanData networks). A network whose SSID
// or BSSID does not fit the message fails the whole indication.
bool encodeNetworks(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  // `arg` is the list that the scan case of onPairingStatusUpdate puts in the indication. It is
  // borrowed, so it must live until the encoding is done, and it is only read here, because nanopb
  // may run a callback more than once for one message.
  const auto& networks = *static_cast<const std::vector<unified::NetworkScanData::WiFiNetwork>*>(*arg);
  for (const auto& network : networks) {
    NorvoMatter_WiFiNetwork out = NorvoMatter_WiFiNetwork_init_zero;
    // The two tests differ on purpose. The SSID is a C string and must leave one byte for the
    // terminating zero that the zero initializer supplies: an array of 33 bytes takes at most 32.
    // The BSSID carries its own size and may fill its array.
    if (network.ssid.size() >= sizeof out.ssid || network.bssid.size() > sizeof out.bssid.bytes) {
      return false;
    }
    out.security = static_cast<std::uint8_t>(network.security);
    std::copy(network.ssid.begin(), network.ssid.end(), out.ssid);
    out.bssid.size = static_cast<pb_size_t>(network.bssid.size());
    std::copy(network.bssid.begin(), network.bssid.end(), out.bssid.bytes);
    out.channel = network.channel;
    out.band = network.band;
    out.rssi = network.rssi;
    // A callback for a repeated field writes the tag itself, once before each element. An empty
    // list writes nothing and still succeeds.
    if (!pb_encode_tag_for_field(stream, field) ||
        !pb_encode_submessage(stream, NorvoMatter_WiFiNetwork_fields, &out)) {
      return false;
    }
  }
  return true;
}

// The record of a report of `kind`, or null (with a warning naming the kind) when the report
// came without one or with one of another form.
template <typename Record>
const Record* recordOf(unsigned long pairingId, std::uint32_t kind, const unified::PairingStatusData* data) {
  const auto* record = dynamic_cast<const Record*>(data);
  if (record == nullptr) {
    rpc::logWarn(NorvoMatterService::kLogTag, "[Pairing: 0x%lx] Pairing status update 0x%02x without its data, dropped", pairingId,
                 static_cast<unsigned>(kind));
  }
  return record;
}

}  // namespace

void NorvoMatterService::onPairingStatusUpdate(const PairingStatusContext& context,
                                               std::uint32_t kind, std::uint32_t status,
                                               const unified::PairingStatusData* data) {
  const auto pairingId = static_cast<unsigned long>(context.pairingId);
  switch (kind) {
    case unified::kPairingComplete:
    case unified::kCommissioningStatus: {
      const auto* progress = recordOf<unified::PairingProgressData>(pairingId, kind, data);
      if (progress == nullptr) {
        return;
      }
      NorvoMatter_PairingStatusIndication indication = NorvoMatter_PairingStatusIndication_init_zero;
      indication.pairing_id = context.pairingId;
      indication.status = status;
      if (kind == unified::kPairingComplete) {
        rpc::logInfo(kLogTag, "[Pairing: 0x%lx] Pairing complete. Transport type: %d", pairingId,
                     progress->transportType);
        setOpenEnum(indication.stage, progress->stage);
        indication.has_transport_type = true;
        setOpenEnum(indication.transport_type, progress->transportType);
      } else {
        rpc::logInfo(kLogTag, "[Pairing: 0x%lx] Commissioning status: %u (next: %u)", pairingId,
                     progress->completedStage, progress->stage);
        setOpenEnum(indication.stage, progress->completedStage);
      }
      indicate(kPairingStatusIndication, NorvoMatter_PairingStatusIndication_fields, &indication);
      return;
    }
    case unified::kCommissioningInfo: {
      const auto* info = recordOf<unified::CommissioningInfoData>(pairingId, kind, data);
      if (info == nullptr) {
        return;
      }
      rpc::logInfo(kLogTag, "[Pairing: 0x%lx] Read commissioning info received.", pairingId);
      const NorvoMatter_CommissioningInfoIndication indication = commissioningInfo(context.pairingId, *info);
      indicate(kCommissioningInfoIndication, NorvoMatter_CommissioningInfoIndication_fields, &indication);
      return;
    }
    case unified::kFabricCheck: {
      const auto* check = recordOf<unified::FabricCheckData>(pairingId, kind, data);
      if (check == nullptr) {
        return;
      }
      NorvoMatter_FabricCheckIndication indication = NorvoMatter_FabricCheckIndication_init_zero;
      indication.pairing_id = context.pairingId;
      indication.existing_node_id = check->existingNodeId;
      indicate(kFabricCheckIndication, NorvoMatter_FabricCheckIndication_fields, &indication);
      return;
    }
    case unified::kWiFiScanResult:
    case unified::kScanFailure: {
      static const std::vector<unified::NetworkScanData::WiFiNetwork> kNone;
      const auto* scan = dynamic_cast<const unified::NetworkScanData*>(data);
      const auto& networks = scan != nullptr && scan->wifiNetworks ? *scan->wifiNetworks : kNone;
      if (kind == unified::kWiFiScanResult) {
        rpc::logInfo(kLogTag, "[Pairing: 0x%lx] Scan WiFi success. Found %zu networks.", pairingId,
                     networks.size());
      } else {
        rpc::logInfo(kLogTag, "[Pairing: 0x%lx] Scan WiFi failure.", pairingId);
      }
      NorvoMatter_WiFiScanResultIndication indication = NorvoMatter_WiFiScanResultIndication_init_zero;
      indication.pairing_id = context.pairingId;
      indication.networks.funcs.encode = encodeNetworks;
      indication.networks.arg = const_cast<std::vector<unified::NetworkScanData::WiFiNetwork>*>(
          kind == unified::kWiFiScanResult ? &networks : &kNone);
      indicate(kWiFiScanResultIndication, NorvoMatter_WiFiScanResultIndication_fields, &indication);
      return;
    }
    case unified::kAttestationResult: {
      const auto* attestation = recordOf<unified::AttestationResultData>(pairingId, kind, data);
      if (attestation == nullptr) {
        return;
      }
      rpc::logWarn(kLogTag,
                   "[Pairing: 0x%lx] Device attestation completed with attestation error: 0x%02x",
                   pairingId, static_cast<unsigned>(attestation->result));
      storeAttestation(context.pairingId, attestation->device);
      NorvoMatter_AttestationResultIndication indication =
          NorvoMatter_AttestationResultIndication_init_zero;
      indication.pairing_id = context.pairingId;
      setOpenEnum(indication.attestation_result, attestation->result);
      indicate(kAttestationResultIndication, NorvoMatter_AttestationResultIndication_fields,
               &indication);
      return;
    }
    case unified::kICDRegistrationInfoRequired: {
      rpc::logInfo(kLogTag, "[Pairing: 0x%lx] ICD registration info required.", pairingId);
      unified::CommissioningConfig config;
      config.id = 0;
      config.type = unified::CommissioningConfig::kIcdRegistration;
      config.stayActiveDurationMs = context.icdStayActiveMs;
      // Devices take only the two client types there are (0 permanent, 1 ephemeral) and refuse
      // the registration otherwise; the controller stays registered.
      config.clientType = 0;
      adapter_->setCommissioningConfig(
          &facade_, &config,
          [pairingId](std::uint64_t, std::uint32_t configStatus) {
            if (configStatus != 0) {
              rpc::logError(kLogTag,
                            "[Pairing: 0x%lx] Failed to set commissioning config for ICD "
                            "registration info: 0x%08x",
                            pairingId, static_cast<unsigned>(configStatus));
            }
          },
          0);
      return;
    }
    case unified::kICDRegistrationComplete:
    case unified::kICDStayActiveComplete: {
      const auto* icd = recordOf<unified::IcdStatusData>(pairingId, kind, data);
      if (icd == nullptr) {
        return;
      }
      if (kind == unified::kICDRegistrationComplete) {
        rpc::logInfo(kLogTag, "[Pairing: 0x%lx] ICD registration complete. Fabric Index: %u, ICD Counter: %u",
                     pairingId, icd->fabricIndex, icd->icdCounter);
      } else {
        rpc::logInfo(kLogTag, "[Pairing: 0x%lx] ICD stay active complete. Promised Active Duration: %u msec",
                     pairingId, icd->promisedActiveDurationMs);
      }
      return;
    }
    case unified::kUserActionRequired:
    case unified::kCustomFlow:
      rpc::logError(kLogTag, "[Pairing: 0x%lx] Pairing needs user action intent.", pairingId);
      return;
    default:
      rpc::logWarn(kLogTag, "[Pairing: 0x%lx] Unknown pairing status update: 0x%02x", pairingId,
                   static_cast<unsigned>(kind));
      return;
  }
}

// There is one slot for the whole service, not one per pairing, so a second attestation replaces
// the first and the earlier pairing can no longer take its device. The warning names the new
// pairing, not the replaced one. The device pointer is only kept, and nothing here frees the one
// that is replaced.
void NorvoMatterService::storeAttestation(std::uint64_t pairingId, void* device) {
  std::lock_guard lock(attestationMutex_);
  if (pendingAttestation_.has_value()) {
    rpc::logWarn(kLogTag, "[Pairing: 0x%lx] Overwriting existing attestation device pointer!",
                 static_cast<unsigned long>(pairingId));
  }
  pendingAttestation_ = PendingAttestation{pairingId, device};
}

// Empties the slot whichever pairing it belongs to; the id given serves only the log line. Use
// forgetAttestation when another pairing's entry has to survive.
void NorvoMatterService::clearAttestation(std::uint64_t pairingId) {
  std::lock_guard lock(attestationMutex_);
  if (pendingAttestation_.has_value()) {
    rpc::logWarn(kLogTag, "[Pairing: 0x%lx] Overwriting existing attestation device pointer!",
                 static_cast<unsigned long>(pairingId));
    pendingAttestation_.reset();
  }
}

// Empties the slot only if it belongs to this pairing. If pairing 0x1 ends while the slot holds
// the device of 0x2, the entry stays and 0x2 can still get its verdict.
void NorvoMatterService::forgetAttestation(std::uint64_t pairingId) {
  std::lock_guard lock(attestationMutex_);
  if (pendingAttestation_.has_value() && pendingAttestation_->pairingId == pairingId) {
    pendingAttestation_.reset();
  }
}

// Hands the pending device out at most once. The test and the reset happen under one lock, so of
// two calls for the same pairing one gets the device and the other nullopt. An id that does not
// match leaves the slot as it was.
std::optional<NorvoMatterService::PendingAttestation> NorvoMatterService::takeAttestation(
    std::uint64_t pairingId) {
  std::lock_guard lock(attestationMutex_);
  if (!pendingAttestation_.has_value() || pendingAttestation_->pairingId != pairingId) {
    return std::nullopt;
  }
  // Copied before the reset, which destroys the stored value.
  std::optional<PendingAttestation> taken = pendingAttestation_;
  pendingAttestation_.reset();
  return taken;
}

}  // namespace matterd
