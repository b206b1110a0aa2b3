#pragma once

// The controller's check-in delegate: passes each processed check-in to the daemon's listener
// and re-registers devices with fresh keys when the stack asks.

#include <atomic>
#include <memory>

#include "unified-matter-sdk/icd/ICDCheckInListener.h"
#include "platform/matter/app/IcdClientStorage.h"
#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/icd/CheckInHandler.h"

namespace unified {

// Owned by the controller implementation. The stack calls it on the Matter thread; setListener
// is safe from any thread.
class ICDCheckInDelegate final : public matter::icd::CheckInDelegate {
 public:
  // Keeps the storage and engine (not owned). kInvalidArgument without storage; kIncorrectState
  // when a storage is already kept.
  matter::Error Init(matter::app::DefaultICDClientStorage* storage, matter::app::InteractionModelEngine* engine);
  // The listener told of check-ins (not owned; null: check-ins are only logged).
  void setListener(ICDCheckInListener* listener) { listener_.store(listener); }

  // Logs the check-in and hands it to the listener as a CheckInInfo.
  void OnCheckInComplete(const matter::icd::ICDClientInfo& clientInfo) override;
  // A sender with a new random key, or null (logged) when no key could be made or no memory had.
  std::unique_ptr<matter::icd::RefreshKeySender> OnKeyRefreshNeeded(matter::icd::ICDClientInfo& clientInfo,
                                                                    matter::app::DefaultICDClientStorage& storage) override;
  // Destroys the sender (wiping its key) and logs how the re-registration ended.
  void OnKeyRefreshDone(std::unique_ptr<matter::icd::RefreshKeySender> sender, matter::Error error) override;
  // Fills the key with 16 bytes of the random source; its error otherwise.
  matter::Error GenerateRefreshKey(matter::icd::SymmetricKeyBuffer& key) override;

 private:
  matter::app::DefaultICDClientStorage* storage_ = nullptr;
  matter::app::InteractionModelEngine* engine_ = nullptr;
  std::atomic<ICDCheckInListener*> listener_{nullptr};
};

}  // namespace unified
