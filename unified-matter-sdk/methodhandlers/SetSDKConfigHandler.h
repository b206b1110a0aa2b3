#pragma once
// The handler of setNodeConfig: installs the host's credential material.

#include <cstdint>
#include <string>
#include <vector>

#include "unified-matter-sdk/AdapterRecords.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

// Kind 0 installs the Base64 RCAC, ICAC and NOC and the IPK into the controller storage (see
// VantraCredentialsIssuer::SetControllerOperationalCredential); kind 1 expires every secure
// session of the controller; kind 2 does nothing. The outcome goes through the common slot, on
// success too. Only on the Matter thread after posting.
class SetSDKConfigHandler final : public MethodHandler {
 public:
  // Copies what `config`'s kind uses (kinds above 1 become 2).
  SetSDKConfigHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                      const NodeConfig& config);
  // Wipes the IPK.
  ~SetSDKConfigHandler() override;
  matter::Error Execute() override;
  uint8_t GetType() const override { return kSetSDKConfigHandlerType; }

 private:
  matter::Error installCredentials();

  uint64_t issuerIndex_ = 0;
  uint8_t kind_ = 2;
  std::string rootCa_;  // Base64
  std::string ica_;     // Base64
  std::string noc_;     // Base64
  std::vector<uint8_t> ipk_;  // a secret: never logged
};

}  // namespace unified
