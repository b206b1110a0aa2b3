#pragma once

// The controller's OTA Software Update Provider: answers its devices' image queries, apply
// requests and applied-update notices from the OTA state, prepares the BDX transfer of an
// available image, and tells the host about each through the OTA notification delegate.
// Process-wide; registered on endpoint 0 at commissioner set-up.

#include <cstdint>

#include "platform/matter/app/clusters/OtaSoftwareUpdateProvider.h"
#include "unified-matter-sdk/ota/BdxOtaSender.h"

namespace unified {

class OTANotificationDelegate;
class FileIODelegate;

// Only on the Matter thread.
class OTAProvider final : public matter::app::clusters::OTAProviderDelegate {
 public:
  // The host's delegates (not owned; may be null).
  void setDelegates(OTANotificationDelegate* notifications, FileIODelegate* fileIO);

  // Answers from the node's record: UpdateAvailable (with URI, version and token, the transfer
  // prepared) for a completed download, Busy while downloading or while the sender serves
  // another transfer or cannot be prepared, NotAvailable otherwise (the record is then removed).
  void HandleQueryImage(matter::app::CommandHandler* commandObj, const matter::app::ConcreteCommandPath& commandPath,
                        const matter::app::clusters::OtaSoftwareUpdateProvider::QueryImage& commandData) override;
  // Answers the record's apply action and delay (Failure without a record or for the invalid
  // action); the record is removed unless the action is AwaitNextAction.
  void HandleApplyUpdateRequest(matter::app::CommandHandler* commandObj,
                                const matter::app::ConcreteCommandPath& commandPath,
                                const matter::app::clusters::OtaSoftwareUpdateProvider::ApplyUpdateRequest& commandData)
      override;
  // Tells the host and answers Success.
  void HandleNotifyUpdateApplied(
      matter::app::CommandHandler* commandObj, const matter::app::ConcreteCommandPath& commandPath,
      const matter::app::clusters::OtaSoftwareUpdateProvider::NotifyUpdateApplied& commandData) override;

  BdxOtaSender& sender() { return sender_; }

 private:
  OTANotificationDelegate* notifications_ = nullptr;
  BdxOtaSender sender_;
};

// The process's provider.
OTAProvider& GetOTAProvider();

}  // namespace unified
