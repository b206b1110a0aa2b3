/*
 * Sends one command over a connected device's session and collects what comes back until the
 * sender reports that it is done. OnDeviceConnected creates the sender with this handler as its
 * callback; onResponse gathers responses, while failures pass through reportError. The first error
 * is answered at once, but success is answered only in onDone, which also ends the handler's life.
 */
#include "unified-matter-sdk/methodhandlers/ClusterCommandHandler.h"

#include "platform/matter/core/Logging.h"

namespace unified {
namespace {

constexpr const char* kModule = "Controller";

}  // namespace

ClusterCommandHandler::ClusterCommandHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                                             CommandResponseSlot* responseSlot, const SendCommandConfig& config)
    : ConnectedDeviceHandler(context, baseSlot),
      responseSlot_(responseSlot),
      commands_(config.commands),
      timedRequest_(config.timedRequest),
      responseTimeoutMs_(config.responseTimeoutMs) {
  nodeId = config.nodeId;
}

matter::Error ClusterCommandHandler::OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) {
  sender_ = std::make_unique<matter::app::CommandSender>(static_cast<matter::app::CommandSender::Callback*>(this), device.exchangeManager(), timedRequest_);
  if (commands_.size() != 1) {
    MATTER_LOG_ERROR(kModule, "Not support extandable invoke");
    sender_.reset();
    return matter::Error(matter::errors::kInvalidArgument);
  }
  const CommandPathData& command = commands_.front();
  std::optional<uint16_t> timedInvoke;
  // Zero means no timed invoke: a value of 500 is passed on as 500, while 0 leaves the optional
  // empty.
  if (command.value != 0) timedInvoke = command.value;
  matter::Error e = sender_->AddRequestData({command.endpoint, command.cluster, command.id}, command.data, timedInvoke);
  std::optional<uint16_t> timeout;
  if (responseTimeoutMs_ != 0) timeout = responseTimeoutMs_;
  // Sends only if the request data was accepted, so e keeps the first failure, and the sender is
  // dropped on either one.
  if (e.ok()) e = sender_->SendCommandRequest(device.secureSession(), timeout);
  if (!e.ok()) sender_.reset();
  return e;
}

void ClusterCommandHandler::onResponse(matter::app::CommandSender*, const matter::app::CommandPathParams& path,
                                       const matter::app::StatusIB& status, matter::tlv::TLVReader* data) {
  // The command's status travels inside the response and does not go through reportError, so a
  // failing status alone still reaches the response slot.
  CommandPathData response{path.endpoint, path.cluster, path.command, {}, 0, status.toError().code()};
  if (data != nullptr) {
    if (matter::Error copied = matter::tlv::copyElementWithAnonymousTag(*data, response.data); !copied.ok()) {
      MATTER_LOG_ERROR(kModule, "No command response. Error: %s", copied.text().c_str());
      return reportError(copied);
    }
  }
  // Inserted at the front, so the newest comes first: arrivals A, then B are answered as B, A.
  responses_.insert(responses_.begin(), std::move(response));
}

void ClusterCommandHandler::onError(matter::app::CommandSender*, matter::Error error) {
  MATTER_LOG_ERROR(kModule, "ClusterCommandHandler::OnError: %s", error.text().c_str());
  reportError(error);
}

void ClusterCommandHandler::reportError(matter::Error error) {
  if (!firstError_.ok()) return;
  firstError_ = error;
  reportToBaseSlot(error);
}

void ClusterCommandHandler::onDone(matter::app::CommandSender*) {
  expireSessionsAfterTimeout(firstError_);
  // Skipped after an error, since reportError has already answered through the base slot.
  if (firstError_.ok()) responseSlot_->function()(this, responseSlot_->context(), responses_);
  sender_.reset();
  // Must stay last: no member may be touched once the handler has deleted itself.
  delete this;
}

}  // namespace unified
