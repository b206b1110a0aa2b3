// The method handlers' decoding of request messages (see RequestDecoders.h).

#include "matter-daemon/methods/RequestDecoders.h"

#include <pb_decode.h>

#include <vector>

#include "matter-daemon/RequestFields.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

// Reads one bytes field into `*arg` (a unified::Bytes).
bool decodeValue(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* value = static_cast<unified::Bytes*>(*arg);
  // nanopb limits the stream to this one field, so bytes_left is the exact length of the value; an
  // empty value gives a read of 0 bytes.
  value->resize(stream->bytes_left);
  return pb_read(stream, value->data(), value->size());
}

constexpr const char* kReadClientTag = "ReadClient";
enum ReadClientPathKind : std::uint32_t { kAttributePath = 1, kEventPath = 2 };

}  // namespace

// nanopb calls this once for each element of the repeated field. The value is a callback field
// nested in the element, so its bytes go directly into the entry while the path is copied over
// afterwards.
bool decodeAttributeWrite(pb_istream_t* stream, const pb_field_t*, void** arg) {
  unified::PathData entry;
  NorvoMatter_AttributeWrite write = NorvoMatter_AttributeWrite_init_zero;
  write.value.funcs.decode = decodeValue;
  // The nested callback writes through this pointer, so the entry must stay where it is until
  // pb_decode has returned.
  write.value.arg = &entry.data;
  if (!pb_decode(stream, NorvoMatter_AttributeWrite_fields, &write)) {
    return false;
  }
  entry.endpoint = write.path.endpoint;
  entry.cluster = write.path.cluster;
  entry.id = write.path.id;
  // Appending comes last, so an element that fails to decode adds nothing and the list keeps the
  // order of the wire.
  static_cast<std::vector<unified::PathData>*>(*arg)->push_back(std::move(entry));
  return true;
}

bool decodeReadClientPath(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* config = static_cast<unified::CreateReadClientConfig*>(*arg);
  NorvoMatter_ReadClientPath path = NorvoMatter_ReadClientPath_init_zero;
  if (!pb_decode(stream, NorvoMatter_ReadClientPath_fields, &path)) {
    rpc::logWarn(kReadClientTag, "Failed to decode ReadClientPath: %s", PB_GET_ERROR(stream));
    return false;
  }
  // The kind decides how the shared path is read: id 3 names attribute 3 with kind 1, but event 3
  // with kind 2.
  switch (path.kind) {
    case kAttributePath:
      // Only the three ids come from the request; the entry's remaining members stay empty and 0.
      config->attributePaths.push_back({path.path.endpoint, path.path.cluster, path.path.id, {}, 0});
      return true;
    case kEventPath: {
      unified::EventReport event;
      event.endpoint = path.path.endpoint;
      event.cluster = path.path.cluster;
      event.eventId = path.path.id;
      // An event path is marked urgent only when the flag was sent and is true.
      event.urgentOrCritical = path.has_urgent && path.urgent ? 1 : 0;
      config->eventPaths.push_back(std::move(event));
      return true;
    }
    default:
      rpc::logWarn(kReadClientTag, "Unknown ReadClientPath type: %d", static_cast<int>(path.kind));
      return false;
  }
}

// Tests the rules in a fixed order and returns the first one broken, so a request that breaks
// several is told of one. The texts are string literals, so the caller may keep the pointer and
// must not free it.
const char* pairRequestProblem(const NorvoMatter_PairRequest& message) {
  // This compares presence, not content: an SSID without credentials is refused, while an SSID
  // with credentials sent as empty text passes.
  if (present(message.wifi_ssid) != present(message.wifi_credentials)) {
    return "Pair takes wifiSsid and wifiCredentials together or not at all";
  }
  // Leaving the setup code out is allowed; only a code sent as empty text is refused.
  if (present(message.setup_code) && textOf(message.setup_code).empty()) {
    return "Pair's setupCode is empty";
  }
  // A PIN with a port but no address is refused, and an empty address counts as none. Without a
  // PIN neither field is required.
  if (message.has_setup_pin && (!message.has_port || textOf(message.ip_address).empty())) {
    return "Pair by setupPin needs port and ipAddress";
  }
  return nullptr;
}

bool isValidPairRequest(const NorvoMatter_PairRequest& message) { return pairRequestProblem(message) == nullptr; }

// Copies without checking, so handlers call pairRequestProblem first. Here absent and empty text
// become the same, and the difference that check relies on is lost.
unified::PairConfig pairConfigOf(const NorvoMatter_PairRequest& message) {
  unified::PairConfig config;
  config.nodeId = message.node_id;
  config.setupCode = textOf(message.setup_code);
  config.setupPin = message.has_setup_pin ? message.setup_pin : 0;
  // Fixed at 0 and paired with useDiscriminator being false below; the two should change together.
  config.discriminator = 0;
  config.ipAddress = textOf(message.ip_address);
  config.wifiSsid = textOf(message.wifi_ssid);
  config.wifiCredentials = textOf(message.wifi_credentials);
  config.threadDataset = bytesOf(message.thread_dataset);
  config.scanBle = message.has_scan_ble && message.scan_ble;
  config.attemptWifiScan = message.has_attempt_wifi_scan && message.attempt_wifi_scan;
  config.attemptThreadScan = false;
  config.port = message.has_port ? message.port : 0;
  // Set for each pairing, whereas allowUncertified below is on only when the peer asks for it.
  config.notifyUncertified = true;
  config.allowUncertified = message.has_allow_uncertified && message.allow_uncertified;
  config.icdRegistration = message.has_icd_registration && message.icd_registration ? 1 : 0;
  config.allowUserActionFlows = true;
  config.tcVersion = 0;
  config.tcAcceptance = 0;
  config.useDiscriminator = false;
  return config;
}

}  // namespace matterd
