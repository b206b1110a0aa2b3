// Method 2: pair a device; answered with the pairing's final status.

#include <memory>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/PairingStatusContext.h"
#include "matter-daemon/RequestFields.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {
namespace {

// Wi-Fi text comes as a pair; a setup code is never empty; pairing by PIN needs an address.
bool isValidPairRequest(const NorvoMatter_PairRequest& message) {
  if (present(message.wifi_ssid) != present(message.wifi_credentials)) {
    return false;
  }
  if (present(message.setup_code) && textOf(message.setup_code).empty()) {
    return false;
  }
  return !message.has_setup_pin || (message.has_port && !textOf(message.ip_address).empty());
}

unified::PairConfig pairConfigOf(const NorvoMatter_PairRequest& message) {
  unified::PairConfig config;
  config.nodeId = message.node_id;
  config.setupCode = textOf(message.setup_code);
  config.setupPin = message.has_setup_pin ? message.setup_pin : 0;
  config.discriminator = 0;
  config.ipAddress = textOf(message.ip_address);
  config.wifiSsid = textOf(message.wifi_ssid);
  config.wifiCredentials = textOf(message.wifi_credentials);
  config.threadDataset = bytesOf(message.thread_dataset);
  config.scanBle = message.has_scan_ble && message.scan_ble;
  config.attemptWifiScan = message.has_attempt_wifi_scan && message.attempt_wifi_scan;
  config.attemptThreadScan = false;
  config.port = message.has_port ? message.port : 0;
  config.notifyUncertified = true;
  config.allowUncertified = message.has_allow_uncertified && message.allow_uncertified;
  config.icdRegistration = message.has_icd_registration && message.icd_registration ? 1 : 0;
  config.allowUserActionFlows = true;
  config.tcVersion = 0;
  config.tcAcceptance = 0;
  config.useDiscriminator = false;
  return config;
}

}  // namespace

rpc::RpcResult NorvoMatterService::handlePair(std::span<const std::uint8_t> payload,
                                              const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_PairRequest> request(NorvoMatter_PairRequest_fields, payload);
  const NorvoMatter_PairRequest& message = request.message();
  if (!request.ok() || !isValidPairRequest(message)) {
    return rpc::result::invalidRequest;
  }
  const unified::PairConfig config = pairConfigOf(message);
  const std::uint64_t pairingId = message.node_id;
  clearAttestation(pairingId);

  auto context = std::make_shared<const PairingStatusContext>(
      *this, pairingId,
      message.has_icd_stay_active_ms ? message.icd_stay_active_ms
                                     : PairingStatusContext::kDefaultIcdStayActiveMs);
  adapter_->pair(
      &facade_, &config,
      [this, header, pairingId](std::uint64_t, std::uint32_t status) {
        // The pairing is over: its device can no longer take a verdict.
        forgetAttestation(pairingId);
        respondStatus(header, status);
      },
      [context](std::uint64_t, std::uint32_t kind, std::uint32_t status,
                const unified::PairingStatusData* data) {
        context->service.onPairingStatusUpdate(*context, kind, status, data);
      },
      0);
  return rpc::result::ok;
}

}  // namespace matterd
