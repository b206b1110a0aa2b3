#pragma once

#include <cstdint>

#include "platform/matter/core/Error.h"
#include "platform/matter/system/Callback.h"
#include "unified-matter-sdk/methodhandlers/CallbackHolder.h"

namespace unified {

class MethodHandler;
class VantraUnifiedMatterDelegate;

// The common response slot: (handler, slot context, status).
using MethodHandlerResponse = void(MethodHandler* handler, void* slotContext, uint32_t status);
using MethodHandlerResponseSlot = matter::Callback<MethodHandlerResponse>;

// Handler type ids, as the common response slot routes them.
enum HandlerType : uint8_t {
  kConnectedDeviceHandlerType = 1,
  kClusterCommandHandlerType = 3,
  kCommissioningConfigHandlerType = 4,
  kInitDeviceControllerHandlerType = 5,
  kSetSDKConfigHandlerType = 8,
  kGetSDKConfigHandlerType = 9,
  kPairHandlerType = 11,
  kStopPairingHandlerType = 14,
  kUnpairDeviceHandlerType = 16,
  kWriteAttributesHandlerType = 18,
  kResolveNodeAddressHandlerType = 24,
  kReadClientCallbackType = 25,
  kDestroyReadClientHandlerType = 26,
  kGetNodeConnectedAddressHandlerType = 27,
  kOtaOfferHandlerType = 28,
};

// One operation of the unified layer. Made and filled on the caller's thread, then handed to the
// Matter thread by scheduleMethodHandler(); from then on it lives only on the Matter thread and
// deletes itself when its flags say it is done.
class MethodHandler {
 public:
  MethodHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot)
      : context_(context), baseSlot_(baseSlot) {}
  MethodHandler(const MethodHandler&) = delete;
  MethodHandler& operator=(const MethodHandler&) = delete;
  // Empties holder 2, then holder 1.
  virtual ~MethodHandler();

  // Starts the operation on the Matter thread; success or the error that ends it.
  virtual matter::Error Execute() = 0;
  // Reports `error` (success included) as the flags say, then deletes the handler when they say
  // so: the deletion is the last thing it does. Only on the Matter thread.
  virtual void OnError(matter::Error error);
  virtual uint8_t GetType() const = 0;

  // Report flags. Defaults: report errors only, delete after either outcome.
  bool callOnSuccess = false;
  bool deleteOnSuccess = true;
  bool callOnError = true;
  bool deleteOnError = true;

  uint64_t contextValue = 0;
  CallbackHolder holder1;
  CallbackHolder holder2;

  VantraUnifiedMatterDelegate* context() const { return context_; }
  MethodHandlerResponseSlot* baseSlot() const { return baseSlot_; }

 protected:
  // Calls the base slot with `error`'s code, when there is one.
  void reportToBaseSlot(matter::Error error);

 private:
  VantraUnifiedMatterDelegate* context_;
  MethodHandlerResponseSlot* baseSlot_;
};

// Hands `handler` (owned from here on) to the Matter thread, where Execute() and then OnError()
// run. When the loop refuses the work ("Failed to schedule work: %s" is logged) the handler is
// deleted at once and never reports: the returned error says so.
matter::Error scheduleMethodHandler(MethodHandler* handler);

}  // namespace unified
