#pragma once
// Invokes one cluster command on a commissioned device and answers with its responses (slot 3)
// or its first error (the common slot). Only on the Matter thread after posting.

#include <memory>
#include <vector>

#include "platform/matter/app/CommandSender.h"
#include "unified-matter-sdk/ResponseSlots.h"
#include "unified-matter-sdk/methodhandlers/ConnectedDeviceHandler.h"

namespace unified {


class ClusterCommandHandler final : public ConnectedDeviceHandler, private matter::app::CommandSender::Callback {
 public:
  ClusterCommandHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                        CommandResponseSlot* responseSlot, const SendCommandConfig& config);
  uint8_t GetType() const override { return kClusterCommandHandlerType; }
  // Sends the one command entry; kInvalidArgument ("Not support extandable invoke") for more.
  matter::Error OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) override;

 private:
  void onResponse(matter::app::CommandSender* sender, const matter::app::CommandPathParams& path,
                  const matter::app::StatusIB& status, matter::tlv::TLVReader* data) override;
  void onError(matter::app::CommandSender* sender, matter::Error error) override;
  // Answers (unless an error was), then deletes the sender and the handler.
  void onDone(matter::app::CommandSender* sender) override;
  // Only the first error is answered.
  void reportError(matter::Error error);

  CommandResponseSlot* responseSlot_;
  std::vector<CommandPathData> commands_;
  bool timedRequest_;
  uint16_t responseTimeoutMs_;
  std::vector<CommandPathData> responses_;
  matter::Error firstError_;
  std::unique_ptr<matter::app::CommandSender> sender_;
};

}  // namespace unified
