#include "matter-daemon/NorvoMatterService.h"

#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/Manager.h"
#include "platform/matter/core/Error.h"

namespace matterd {

NorvoMatterService::NorvoMatterService()
    : Service(kServiceId), adapter_(std::make_unique<unified::VantraExternalDelegateAdapter>()) {
  rpc::logInfo(kLogTag, "Constructing service");
  // The peer's method ids, in the order of their table.
  registerMethod(1, &NorvoMatterService::handleInitDeviceController);
  registerMethod(2, &NorvoMatterService::handlePair);
  registerMethod(3, &NorvoMatterService::handleUnpairDevice);
  registerMethod(4, &NorvoMatterService::handleSendCommand);
  registerMethod(10, &NorvoMatterService::handleTrustStoreAction);
  registerMethod(11, &NorvoMatterService::handleSetWiFiCredentials);
  registerMethod(12, &NorvoMatterService::handleStopPairing);
  registerMethod(13, &NorvoMatterService::handleWriteAttributes);
  registerMethod(15, &NorvoMatterService::handleResolveNodeAddress);
  registerMethod(16, &NorvoMatterService::handleGetNodeConnectedAddress);
  registerMethod(17, &NorvoMatterService::handleCreateReadClient);
  registerMethod(18, &NorvoMatterService::handleDestroyReadClient);
  registerMethod(19, &NorvoMatterService::handleAttestationVerdict);
  registerMethod(20, &NorvoMatterService::handleOfferOtaImage);
  registerMethod(21, &NorvoMatterService::handleSetRevocationSets);
  registerMethod(22, &NorvoMatterService::handleGetNodeConfig);
  registerMethod(23, &NorvoMatterService::handleSetNodeConfig);
}

NorvoMatterService::~NorvoMatterService() = default;

rpc::RpcResult NorvoMatterService::init() {
  rpc::logInfo(kLogTag, "Initializing service");
  return facade_.Init() ? 0 : 1;
}

void NorvoMatterService::tearDown() {
  rpc::logInfo(kLogTag, "Tearing down Matter stack");
  facade_.Shutdown();
}

void NorvoMatterService::respondStatus(const rpc::RpcHeader& header, std::uint32_t status) {
  if (status == 0) {
    const NorvoMatter_Empty empty = NorvoMatter_Empty_init_zero;
    manager()->send(header, nullptr, NorvoMatter_Empty_fields, &empty, 0);
    return;
  }
  manager()->sendError(header, rpc::origin::service, status);
}

rpc::RpcResult NorvoMatterService::respondNotImplemented(const rpc::RpcHeader& header) {
  respondStatus(header, matter::errors::kNotImplemented);
  return rpc::result::ok;
}

}  // namespace matterd
