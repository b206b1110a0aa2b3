/*
 * Drives a TransferSession from two sides, arriving messages and a repeating timer, and both end
 * in pollForOutput(), which passes the session's events to the subclass.
 */
#include "platform/matter/bdx/TransferFacilitator.h"

#include "platform/matter/system/PlatformManager.h"

namespace matter::bdx {

Responder::~Responder() {
  // The timer holds a raw pointer to this object, so it must not outlive it.
  if (polling_) system::PlatformMgr().cancelTimer(onPollTimer, this);
}

Error Responder::PrepareForTransfer(uint8_t supportedDrive, uint16_t maxBlockSize, Milliseconds timeout,
                                    Milliseconds pollInterval) {
  if (Error e = transfer_.waitForTransfer(supportedDrive, maxBlockSize, timeout); !e.ok()) return e;
  pollInterval_ = pollInterval;
  polling_ = true;
  return system::PlatformMgr().startTimer(pollInterval_, onPollTimer, this);
}

void Responder::ResetTransfer() {
  if (polling_) system::PlatformMgr().cancelTimer(onPollTimer, this);
  polling_ = false;
  transfer_.reset();
}

void Responder::onBdxMessage(const messaging::ExchangeContext& exchange, uint8_t messageType,
                             const std::vector<uint8_t>& payload) {
  // Stored before the events are handed out, so that a handler can already answer on it.
  exchange_ = exchange;
  transfer_.handleMessageReceived(static_cast<MessageType>(messageType), payload, system::PlatformMgr().clock().now());
  pollForOutput();
}

void Responder::onPollTimer(void* context) {
  auto* self = static_cast<Responder*>(context);
  self->pollForOutput();
  // Read after the events, because a handler may have called ResetTransfer().
  if (self->polling_) system::PlatformMgr().startTimer(self->pollInterval_, onPollTimer, self);
}

void Responder::pollForOutput() {
  TransferSession::OutputEvent event;
  // Drains until kNone, so messages a handler queues go out in the same pass.
  for (transfer_.pollOutput(event, system::PlatformMgr().clock().now());
       event.type != TransferSession::OutputEventType::kNone;
       transfer_.pollOutput(event, system::PlatformMgr().clock().now())) {
    HandleTransferSessionOutput(event);
  }
}

}  // namespace matter::bdx
