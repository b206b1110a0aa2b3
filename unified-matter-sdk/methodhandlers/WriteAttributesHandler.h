#pragma once
// Writes attributes of a commissioned device in one request and answers with the status of each
// path (slot 2) or the last error (the common slot). Only on the Matter thread after posting.

#include <memory>
#include <vector>

#include "platform/matter/app/WriteClient.h"
#include "unified-matter-sdk/ResponseSlots.h"
#include "unified-matter-sdk/methodhandlers/ConnectedDeviceHandler.h"

namespace unified {

class WriteAttributesHandler final : public ConnectedDeviceHandler, private matter::app::WriteClient::Callback {
 public:
  WriteAttributesHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                         WriteResultSlot* resultSlot, const WriteAttributesConfig& config);
  uint8_t GetType() const override { return kWriteAttributesHandlerType; }
  // Puts every write, each value copied whole into a buffer of its own length, and sends them.
  matter::Error OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) override;

 private:
  void onResponse(const matter::app::WriteClient* client, const matter::app::ConcreteDataAttributePath& path,
                  const matter::app::StatusIB& status) override;
  void onError(const matter::app::WriteClient* client, matter::Error error) override;
  void onDone(matter::app::WriteClient* client) override;

  WriteResultSlot* resultSlot_;
  std::vector<PathData> writes_;
  uint16_t timedWriteTimeoutMs_;
  uint16_t responseTimeoutMs_;
  std::vector<PathData> results_;
  matter::Error lastError_;
  std::unique_ptr<matter::app::WriteClient> client_;
};

}  // namespace unified
