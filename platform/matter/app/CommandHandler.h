#pragma once

// What a cluster's command handling sees of one incoming invoke: who sent it, the exchange
// manager of the stack, and the one answer it gives (a status or a response with fields).

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/matter/access/AccessControl.h"
#include "platform/matter/messaging/ExchangeManager.h"
#include "platform/matter/network/DeviceNetwork.h"

namespace matter::app {

struct ConcreteCommandPath {
  uint16_t endpoint = 0;
  uint32_t cluster = 0;
  uint32_t command = 0;
};

// Interaction-model status codes a command answer carries.
enum class Status : uint8_t {
  kSuccess = 0x00,
  kFailure = 0x01,
  kUnsupportedAccess = 0x7E,
  kUnsupportedEndpoint = 0x7F,
  kUnsupportedCommand = 0x81,
  kInvalidCommand = 0x85,
  kBusy = 0x9C,
  kUnsupportedCluster = 0xC3,
};

// One invoke being handled. Only on the Matter thread; valid while the handling call runs.
class CommandHandler {
 public:
  using Respond = std::function<void(const network::InvokeAnswer&)>;
  CommandHandler(access::SubjectDescriptor subject, messaging::ExchangeManager* exchangeManager, Respond respond)
      : subject_(subject), exchangeManager_(exchangeManager), respond_(std::move(respond)) {}
  ~CommandHandler() {
    // An invoke left unanswered is answered with a failure, as the stack does.
    if (respond_) respond_(network::InvokeAnswer::ofStatus(static_cast<uint32_t>(Status::kFailure)));
  }
  CommandHandler(const CommandHandler&) = delete;
  CommandHandler& operator=(const CommandHandler&) = delete;

  const access::SubjectDescriptor& GetSubjectDescriptor() const { return subject_; }
  messaging::ExchangeManager* GetExchangeManager() const { return exchangeManager_; }

  // Answers with a status; only the first answer of an invoke is sent.
  void AddStatus(const ConcreteCommandPath&, Status status) {
    answer(network::InvokeAnswer::ofStatus(static_cast<uint32_t>(status)));
  }
  // Answers with response command `responseCommand` and its TLV fields (status success).
  void AddResponse(const ConcreteCommandPath&, uint32_t responseCommand, const std::vector<uint8_t>& fields) {
    answer({0, responseCommand, fields});
  }

 private:
  void answer(const network::InvokeAnswer& answer) {
    if (!respond_) return;
    Respond respond = std::move(respond_);
    respond_ = nullptr;
    respond(answer);
  }

  access::SubjectDescriptor subject_;
  messaging::ExchangeManager* exchangeManager_;
  Respond respond_;
};

}  // namespace matter::app
