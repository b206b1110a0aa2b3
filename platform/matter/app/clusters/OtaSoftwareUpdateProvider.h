#pragma once

// The OTA Software Update Provider cluster (0x29) served on an endpoint: the delegate that answers
// its commands (their messages in datamodel/OtaProviderMessages.h) and its registration.

#include <cstdint>

#include "platform/matter/app/CommandHandler.h"
#include "platform/matter/datamodel/OtaProviderMessages.h"

namespace matter::app::clusters {

// Answers the provider cluster's three commands on the endpoint it is registered for; each call
// answers through `commandObj` once. Called on the Matter thread.
class OTAProviderDelegate {
 public:
  virtual ~OTAProviderDelegate() = default;
  virtual void HandleQueryImage(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                const OtaSoftwareUpdateProvider::QueryImage& commandData) = 0;
  virtual void HandleApplyUpdateRequest(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                        const OtaSoftwareUpdateProvider::ApplyUpdateRequest& commandData) = 0;
  virtual void HandleNotifyUpdateApplied(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                         const OtaSoftwareUpdateProvider::NotifyUpdateApplied& commandData) = 0;
};

namespace OTAProvider {
// Serves the cluster on `endpoint` with `delegate` (not owned; null stops serving it there).
// Only on the Matter thread.
void SetDelegate(uint16_t endpoint, OTAProviderDelegate* delegate);
}  // namespace OTAProvider

}  // namespace matter::app::clusters
