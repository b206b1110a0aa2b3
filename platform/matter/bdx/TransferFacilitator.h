#pragma once

// The responder side of BDX transfers: takes the unsolicited BDX messages the exchange manager
// delivers, feeds them to its transfer session and hands each resulting event to the subclass,
// and polls the session on a timer so a silent transfer times out. Only on the Matter thread.

#include <optional>

#include "platform/matter/bdx/TransferSession.h"
#include "platform/matter/messaging/ExchangeManager.h"

namespace matter::bdx {

class Responder : public messaging::UnsolicitedBdxHandler {
 public:
  ~Responder() override;

  // Makes the session wait for a transfer (see TransferSession::waitForTransfer) and starts
  // polling it every `pollInterval`. The session's error when it is not fresh.
  Error PrepareForTransfer(uint8_t supportedDrive, uint16_t maxBlockSize, Milliseconds timeout,
                           Milliseconds pollInterval);
  // Stops polling and resets the session.
  void ResetTransfer();

  // Remembers `exchange` as the one to answer on, gives the message to the session and hands
  // every event that follows to HandleTransferSessionOutput.
  void onBdxMessage(const messaging::ExchangeContext& exchange, uint8_t messageType,
                    const std::vector<uint8_t>& payload) override;

 protected:
  // One event of the session; may accept, send blocks, abort or reset.
  virtual void HandleTransferSessionOutput(TransferSession::OutputEvent& event) = 0;

  TransferSession& transfer() { return transfer_; }
  // The exchange the last message came on (none before the first, or after closeExchange()).
  std::optional<messaging::ExchangeContext>& exchange() { return exchange_; }

 private:
  static void onPollTimer(void* context);
  void pollForOutput();

  TransferSession transfer_;
  std::optional<messaging::ExchangeContext> exchange_;
  Milliseconds pollInterval_{0};
  bool polling_ = false;
};

}  // namespace matter::bdx
