/*
 * Carries one invoke from a caller to the device network and its outcome back to the callback.
 * AddRequestData stores the path and encoded fields, SendCommandRequest hands them to the network,
 * and the completion reports onResponse or onError, then onDone. Neither path_ nor sent_ is ever
 * reset, so a sender serves a single command.
 */
#include "platform/matter/app/CommandSender.h"

namespace matter::app {

Error CommandSender::AddRequestData(const CommandPathParams& path, std::vector<uint8_t> fields,
                                    std::optional<uint16_t> timedInvokeTimeoutMs) {
  if (path_.has_value() || sent_) return Error(errors::kIncorrectState);
  if (!fields.empty()) {
    size_t length = 0;
    if (Error e = tlv::elementLength(fields, length); !e.ok()) return Error(errors::kInvalidArgument);
    // Refuses trailing bytes: 12 bytes of fields whose first element ends after 10 fail here.
    if (length != fields.size()) return Error(errors::kInvalidArgument);
  }
  path_ = path;
  fields_ = std::move(fields);
  timedInvokeTimeoutMs_ = timedInvokeTimeoutMs;
  return Error();
}

Error CommandSender::SendCommandRequest(const controller::SessionHandle& session, std::optional<uint16_t>) {
  if (!path_.has_value() || sent_ || exchangeManager_ == nullptr) return Error(errors::kIncorrectState);
  sent_ = true;
  const CommandPathParams path = *path_;
  // The sender may be gone when the completion runs; its self_ is then released, lock() gives null
  // and no callback is made.
  std::weak_ptr<CommandSender*> weak = self_;
  exchangeManager_->network().invoke(session.peer, {path.endpoint, path.cluster, path.command}, fields_, timedInvokeTimeoutMs_,
                                     [weak, path](Error error, uint32_t status, std::vector<uint8_t> response) {
    auto self = weak.lock();
    if (!self) return;
    CommandSender* sender = *self;
    if (!error.ok()) {
      sender->callback_->onError(sender, error);
    } else {
      tlv::TLVReader reader;
      reader.init(response);
      const bool hasData = status == 0 && !response.empty() && reader.next().ok();
      sender->callback_->onResponse(sender, path, StatusIB::fromCode(status), hasData ? &reader : nullptr);
    }
    // Stays last, because the callback may destroy the sender here.
    sender->callback_->onDone(sender);
  });
  return Error();
}

}  // namespace matter::app
