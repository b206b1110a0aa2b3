/*
 * Stores the host's settings, then brings up the controller and answers with its compressed fabric
 * id. The settings are written before the start-up steps run, and a failing step sends its error
 * to the common slot instead of answering here.
 */
#include "unified-matter-sdk/methodhandlers/InitDeviceControllerHandler.h"

#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "platform/matter/core/Logging.h"

namespace unified {

InitDeviceControllerHandler::InitDeviceControllerHandler(VantraUnifiedMatterDelegate* context,
                                                         VantraExternalDelegateAdapter* adapter,
                                                         std::optional<InitDeviceControllerConfig> config)
    : MethodHandler(context, &adapter->methodHandlerSlot), adapter_(adapter), config_(std::move(config)) {}

matter::Error InitDeviceControllerHandler::Execute() {
  VantraUnifiedMatterDelegateImpl& impl = context()->impl();
  // Without a record the settings stay as they are, and the start-up steps still run.
  if (config_) {
    ControllerSettings& settings = impl.settings();
    settings.listenPort = config_->port;
    settings.vendorId = config_->vendorId;
    settings.fabricId = config_->fabricId;
    settings.nodeId = config_->nodeId;
    // One or two tags are kept as given. A list of three is dropped whole, not shortened to two.
    settings.cats = (config_->cats.size() == 1 || config_->cats.size() == 2) ? config_->cats : std::vector<uint32_t>{};
    settings.enableCdTestKey = config_->enableCdTestKey;
    settings.allowDevelopmentProduct = config_->allowDevelopmentProduct;
    settings.issuerIndex = 0;
    settings.enableServerInteractions = true;
  }
  // The order matters: the factory step runs first, and its failure keeps the commissioner step
  // from running. Settings already written are not rolled back.
  for (auto step : {&VantraUnifiedMatterDelegateImpl::initDeviceFactory, &VantraUnifiedMatterDelegateImpl::initCommissioner}) {
    if (matter::Error e = (impl.*step)(); !e.ok()) {
      matter::logging::logFailure("Controller", e);
      return e;
    }
  }
  // Zero is answered when the steps succeeded but the commissioner does not count as initialized.
  const uint64_t compressedFabricId =
      impl.commissionerInitialized() ? impl.commissioner().getCompressedFabricId() : 0;
  auto& slot = adapter_->initDeviceControllerSlot;
  slot.function()(this, slot.context(), compressedFabricId);
  return matter::Error();
}

}  // namespace unified
