// Method 1: name the trust store's directory, hand the facade the daemon's delegates and bring
// the device controller up.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/RequestFields.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {

// Checks the request, installs the service's delegates in the facade and then starts the
// controller. Both checks come before the first setter, so a refused request changes nothing. The
// answer is sent from the adapter's callback and is either the error status or the controller's
// identifier.
rpc::RpcResult NorvoMatterService::handleInitDeviceController(
    std::span<const std::uint8_t> payload, const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_InitDeviceControllerRequest> request(
      NorvoMatter_InitDeviceControllerRequest_fields, payload);
  const NorvoMatter_InitDeviceControllerRequest& message = request.message();
  if (!request.ok()) return refuseUndecodable(request);
  // An absent path and an empty one are both refused, as textOf reads null as empty. Past this
  // check the pointer is not null, which the std::string parameter of setDirectory needs.
  if (textOf(message.trust_store_path).empty()) {
    return refuseRequest("InitDeviceController needs a trust store path (trustStorePath)");
  }
  // This only names the directory: no certificate is read until a load is requested, and those
  // already loaded stay.
  trustStore_.setDirectory(message.trust_store_path);
  facade_.setTrustStoreDelegate(&trustStore_);
  facade_.setRevocationCheckDelegate(&revocationDelegate_);
  facade_.setICDCheckInListener(this);

  unified::InitDeviceControllerConfig config;
  config.vendorId = message.vendor_id;
  config.nodeId = message.node_id;
  config.fabricId = message.fabric_id;
  // Both switches must be present and true to take effect, so a request that omits them leaves
  // them off.
  config.enableCdTestKey = message.has_enable_cd_test_key && message.enable_cd_test_key;
  config.allowDevelopmentProduct =
      message.has_allow_development_product && message.allow_development_product;
  config.port = message.port;
  rpc::logInfo(kLogTag, "enableCdTestKey: %d, allowDevelopmentProduct: %d",
               config.enableCdTestKey ? 1 : 0, config.allowDevelopmentProduct ? 1 : 0);

  adapter_->initDeviceController(
      &facade_, &config,
      [this, header](std::uint64_t, std::uint32_t status, std::uint64_t identifier) {
        // A failed start has been answered by the time this is true, so the callback must not go
        // on to send the identifier.
        if (respondIfError(header, status)) {
          return;
        }
        NorvoMatter_InitDeviceControllerResponse answer =
            NorvoMatter_InitDeviceControllerResponse_init_zero;
        answer.identifier = identifier;
        respondMessage(header, NorvoMatter_InitDeviceControllerResponse_fields, &answer);
      },
      0);
  return rpc::result::ok;
}

}  // namespace matterd
