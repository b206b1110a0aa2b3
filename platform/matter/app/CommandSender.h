#pragma once
// The command sender of the interaction model: one invoke of one command with pre-encoded fields
// over the device network, reported to its Callback.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/matter/app/ReadClient.h"
#include "platform/matter/controller/Session.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/DeviceNetwork.h"

namespace matter::app {

struct CommandPathParams {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  uint32_t command = 0;
};

// One invoke interaction. Only on the Matter thread; its Callback may destroy it from onDone.
class CommandSender final {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // A response of the command: its status and, when it carries fields, a reader on them.
    virtual void onResponse(CommandSender* sender, const CommandPathParams& path, const StatusIB& status,
                            tlv::TLVReader* data) = 0;
    virtual void onError(CommandSender* sender, Error error) = 0;
    // The interaction is over (after the response or the error).
    virtual void onDone(CommandSender* sender) = 0;
  };

  CommandSender(Callback* callback, messaging::ExchangeManager* exchangeManager, bool timedRequest)
      : callback_(callback), exchangeManager_(exchangeManager), timedRequest_(timedRequest) {}
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;

  // Adds the command with `fields` (one TLV container, or empty for none); with
  // `timedInvokeTimeoutMs` it is sent as a timed interaction of that window. kIncorrectState for
  // a second command; kInvalidArgument for fields that are not one whole TLV element.
  Error AddRequestData(const CommandPathParams& path, std::vector<uint8_t> fields,
                       std::optional<uint16_t> timedInvokeTimeoutMs = std::nullopt);
  // Sends the added command on `session`. kIncorrectState without a command or when already sent.
  Error SendCommandRequest(const controller::SessionHandle& session,
                           std::optional<uint16_t> responseTimeoutMs = std::nullopt);
  bool isTimedRequest() const { return timedRequest_; }

 private:
  Callback* callback_;
  messaging::ExchangeManager* exchangeManager_;
  bool timedRequest_;
  std::optional<CommandPathParams> path_;
  std::vector<uint8_t> fields_;
  std::optional<uint16_t> timedInvokeTimeoutMs_;
  bool sent_ = false;
  std::shared_ptr<CommandSender*> self_ = std::make_shared<CommandSender*>(this);
};

}  // namespace matter::app
