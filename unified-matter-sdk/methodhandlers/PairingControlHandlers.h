#pragma once

// The two small pairing handlers: stop a running commissioning, and remove the controller's
// fabric from a commissioned device (and the device from the controller). Both answer the
// commissioner's result through the common slot (call on success is set by their entry points).
// Only on the Matter thread after posting.

#include <cstdint>

#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

class StopPairingHandler final : public MethodHandler {
 public:
  StopPairingHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot, uint64_t nodeId)
      : MethodHandler(context, baseSlot), nodeId_(nodeId) {}
  // kNotFound when `nodeId` is not being commissioned.
  matter::Error Execute() override { return context()->impl().commissioner().stopPairing(nodeId_); }
  uint8_t GetType() const override { return kStopPairingHandlerType; }

 private:
  uint64_t nodeId_;
};

class UnpairDeviceHandler final : public MethodHandler {
 public:
  UnpairDeviceHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot, uint64_t nodeId)
      : MethodHandler(context, baseSlot), nodeId_(nodeId) {}
  // The result of starting the removal; the device drops the fabric afterwards. Whatever it
  // answers, the controller forgets the node at once (session, subscriptions, ICD registration).
  matter::Error Execute() override {
    const matter::Error started = context()->impl().commissioner().unpairDevice(nodeId_);
    context()->impl().forgetNode(nodeId_);
    return started;
  }
  uint8_t GetType() const override { return kUnpairDeviceHandlerType; }

 private:
  uint64_t nodeId_;
};

}  // namespace unified
