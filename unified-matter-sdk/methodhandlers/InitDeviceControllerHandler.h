#pragma once

#include <optional>

#include "unified-matter-sdk/AdapterRecords.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

class VantraExternalDelegateAdapter;

// Applies the caller's controller settings, brings the factory and the commissioner up and
// answers the compressed fabric id through the adapter's slot 0. Only on the Matter thread after
// posting.
class InitDeviceControllerHandler final : public MethodHandler {
 public:
  InitDeviceControllerHandler(VantraUnifiedMatterDelegate* context, VantraExternalDelegateAdapter* adapter,
                              std::optional<InitDeviceControllerConfig> config);
  matter::Error Execute() override;
  uint8_t GetType() const override { return kInitDeviceControllerHandlerType; }

 private:
  VantraExternalDelegateAdapter* adapter_;
  std::optional<InitDeviceControllerConfig> config_;  // empty: the caller gave no record
};

}  // namespace unified
