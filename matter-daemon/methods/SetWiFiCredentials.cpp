// Method 11: the Wi-Fi credentials a pairing waits for; answered by status.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/RequestFields.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {

rpc::RpcResult NorvoMatterService::handleSetWiFiCredentials(std::span<const std::uint8_t> payload,
                                                            const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_SetWiFiCredentialsRequest> request(
      NorvoMatter_SetWiFiCredentialsRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  unified::CommissioningConfig config;
  config.id = 0;
  config.type = unified::CommissioningConfig::kWifiCredentials;
  config.wifiSsid = textOf(request.message().ssid);
  config.wifiCredentials = textOf(request.message().credentials);
  adapter_->setCommissioningConfig(&facade_, &config, answerByStatus(header), 0);
  return rpc::result::ok;
}

}  // namespace matterd
