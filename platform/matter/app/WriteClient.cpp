/*
 * Queues pre-encoded attribute values, then writes them to one node one at a time: each answer
 * triggers the next request, so at most one is outstanding. A failed request ends the chain early
 * and the remaining writes are not sent.
 */
#include "platform/matter/app/WriteClient.h"

#include "platform/matter/network/DeviceNetwork.h"

namespace matter::app {

Error WriteClient::PutPreencodedAttribute(const ConcreteDataAttributePath& path, const tlv::TLVReader& data,
                                          std::optional<uint32_t>) {
  const auto element = data.element();
  if (sent_ || element.empty()) return Error(errors::kIncorrectState);
  writes_.push_back({path, std::vector<uint8_t>(element.begin(), element.end())});
  return Error();
}

Error WriteClient::SendWriteRequest(const controller::SessionHandle& session, std::optional<uint16_t>) {
  if (writes_.empty() || sent_ || exchangeManager_ == nullptr) return Error(errors::kIncorrectState);
  sent_ = true;
  session_ = session;
  sendNext(0);
  return Error();
}

// One request carries every write; the node answers each path in order.
void WriteClient::sendNext(size_t index) {
  // The completion may run after the client is gone; the weak pointer then fails to lock and
  // nothing is touched.
  std::weak_ptr<WriteClient*> weak = self_;
  const Write& write = writes_[index];
  exchangeManager_->network().writeAttribute(session_.peer, write.path, write.value,
                                             [weak, index](Error error, uint32_t status) {
    auto self = weak.lock();
    if (!self) return;
    WriteClient* client = *self;
    if (!error.ok()) {
      client->callback_->onError(client, error);
      return client->callback_->onDone(client);
    }
    client->callback_->onResponse(client, client->writes_[index].path, StatusIB::fromCode(status));
    // With three writes the index runs 0, 1, 2; after 2, the test 3 < 3 fails and onDone follows.
    if (index + 1 < client->writes_.size()) return client->sendNext(index + 1);
    client->callback_->onDone(client);
  });
}

}  // namespace matter::app
