#pragma once

// Stores the host's OTA offer for one node (or clears the node's record) through the delegate
// implementation's applyOtaOffer; the base answers its result through the common slot. Only on
// the Matter thread after posting.

#include "unified-matter-sdk/AdapterRecords.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

class OtaOfferHandler final : public MethodHandler {
 public:
  OtaOfferHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot, const OtaOfferConfig& offer)
      : MethodHandler(context, baseSlot), offer_(offer) {}
  matter::Error Execute() override {
    return context()->impl().applyOtaOffer(offer_.nodeId, offer_.kind, offer_.imagePath, offer_.queryDelay,
                                           offer_.applyAction, offer_.applyDelay, offer_.clear != 0);
  }
  uint8_t GetType() const override { return kOtaOfferHandlerType; }

 private:
  OtaOfferConfig offer_;
};

}  // namespace unified
