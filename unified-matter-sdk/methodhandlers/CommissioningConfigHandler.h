#pragma once
// Feeds the host's answers into a running commissioning: Wi-Fi credentials, a Thread dataset,
// ICD registration details or the attestation verdict. Answers the commissioner's real status
// through the common slot (call on success is set by its entry point). Only on the Matter thread
// after posting.

#include <array>

#include "unified-matter-sdk/AdapterRecords.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

class CommissioningConfigHandler final : public MethodHandler {
 public:
  // The record's values of its type only; other fields keep their defaults.
  CommissioningConfigHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                             const CommissioningConfig& config);
  ~CommissioningConfigHandler() override;
  uint8_t GetType() const override { return kCommissioningConfigHandlerType; }
  // Credentials wait in the commissioning's parameters unless it waits for them now, when it
  // resumes. kIncorrectState when no commissioning runs (or, for ICD details and verdicts, none
  // waits for them); an unknown type logs "Invalid Type : %u" and succeeds.
  matter::Error Execute() override;

 private:
  matter::Error setNetworkCredentials();
  matter::Error setIcdRegistration();

  CommissioningConfig config_;
  std::array<uint8_t, 16> key_{};  // the ICD key handed over (drawn when the host's is not 16 bytes)
};

}  // namespace unified
