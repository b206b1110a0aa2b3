#pragma once

// The stack's ICD check-in handling: the entry point for check-in messages that the device
// network delivers, the delegate that learns of them, and the sender that re-registers a device
// with a fresh key once its counter has run far from the registration's.

#include <memory>
#include <optional>

#include "platform/matter/app/IcdClientStorage.h"
#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/controller/Session.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/icd/ICDClientInfo.h"

namespace matter::icd {

class RefreshKeySender;

// Told of processed check-ins and asked for key refreshes. Only on the Matter thread.
class CheckInDelegate {
 public:
  virtual ~CheckInDelegate() = default;
  // A check-in of the registration `clientInfo` (valid for the call only) has been processed.
  virtual void OnCheckInComplete(const ICDClientInfo& clientInfo) = 0;
  // The registration needs a new key: answers the sender that will register one, or null to
  // leave the registration as it is.
  virtual std::unique_ptr<RefreshKeySender> OnKeyRefreshNeeded(ICDClientInfo& clientInfo,
                                                               app::DefaultICDClientStorage& storage) = 0;
  // The re-registration of `sender` ended with `error`; the delegate now owns the sender.
  virtual void OnKeyRefreshDone(std::unique_ptr<RefreshKeySender> sender, Error error) = 0;
  // Fills `key` with a new key and sets its length.
  virtual Error GenerateRefreshKey(SymmetricKeyBuffer& key) = 0;
};

// Re-registers one device with a new key and reports to its delegate. Keeps a copy of the key,
// wiped when the sender is destroyed. Only on the Matter thread.
class RefreshKeySender {
 public:
  RefreshKeySender(CheckInDelegate* delegate, const ICDClientInfo& clientInfo, app::DefaultICDClientStorage* storage,
                   app::InteractionModelEngine* engine, const SymmetricKeyBuffer& newKey);

  // The registration as it was before the new key.
  const ICDClientInfo& clientInfo() const { return clientInfo_; }

  // Starts the re-registration. Later, on the Matter thread, the registration's key becomes the
  // new one with the device's current counter as its start, and the delegate's OnKeyRefreshDone
  // receives the sender with the result. When the work cannot be posted the delegate is told at
  // once with that error. (The device's side is not modelled here: it accepts the new key.)
  static void start(std::unique_ptr<RefreshKeySender> sender);

  // Test fault, process-wide: the next re-registration fails with `error`, the key unchanged.
  static void failNextRegistration(Error error);

 private:
  static void finishOnMatterThread(intptr_t sender);
  Error registerNewKey();

  CheckInDelegate* delegate_;
  ICDClientInfo clientInfo_;
  app::DefaultICDClientStorage* storage_;
  app::InteractionModelEngine* engine_;
  SymmetricKeyBuffer newKey_;
};

// Processes check-in messages for the registrations in the ICD client storage. Only on the Matter
// thread.
class CheckInHandler {
 public:
  // A check-in this far (or further) from the registration's start counter asks for a new key.
  static constexpr uint32_t kKeyRefreshOffset = 1u << 31;

  // Starts handling check-ins with these collaborators (not owned). kInvalidArgument without
  // storage or delegate; kIncorrectState when already initialised.
  Error init(messaging::ExchangeManager* exchangeManager, app::DefaultICDClientStorage* storage,
             CheckInDelegate* delegate, app::InteractionModelEngine* engine);
  // Stops handling check-ins; later messages are refused. Idempotent.
  void shutdown();
  bool isInitialized() const { return delegate_ != nullptr; }

  // The entry point for a check-in message that the device network has authenticated and
  // attributed to the registration of `peer`, carrying the device's `counter`. Stores the new
  // offset, tells the delegate, and when the offset has reached kKeyRefreshOffset starts the key
  // refresh the delegate asks for. kIncorrectState before init(); kNotFound without registration.
  Error onCheckInMessage(app::ScopedNodeId peer, uint32_t counter);

 private:
  messaging::ExchangeManager* exchangeManager_ = nullptr;
  app::DefaultICDClientStorage* storage_ = nullptr;
  CheckInDelegate* delegate_ = nullptr;
  app::InteractionModelEngine* engine_ = nullptr;
};

}  // namespace matter::icd
