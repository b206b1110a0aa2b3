#pragma once
// The write client of the interaction model: one write request of pre-encoded attribute values
// over the device network, reported to its Callback path by path.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/matter/app/ReadClient.h"
#include "platform/matter/controller/Session.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/core/Tlv.h"

namespace matter::app {

// One write interaction. Only on the Matter thread; its Callback may destroy it from onDone.
class WriteClient final {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The status the node gave one written path.
    virtual void onResponse(const WriteClient* client, const ConcreteDataAttributePath& path, const StatusIB& status) = 0;
    virtual void onError(const WriteClient* client, Error error) = 0;
    virtual void onDone(WriteClient* client) = 0;
  };

  WriteClient(messaging::ExchangeManager* exchangeManager, Callback* callback,
              std::optional<uint16_t> timedWriteTimeoutMs = std::nullopt)
      : exchangeManager_(exchangeManager), callback_(callback), timedWriteTimeoutMs_(timedWriteTimeoutMs) {}
  WriteClient(const WriteClient&) = delete;
  WriteClient& operator=(const WriteClient&) = delete;

  // Adds the value under `data`'s current element for `path` (the element is copied whole).
  // kIncorrectState without a current element or after sending.
  Error PutPreencodedAttribute(const ConcreteDataAttributePath& path, const tlv::TLVReader& data,
                               std::optional<uint32_t> dataVersion = std::nullopt);
  // Sends the writes on `session`, in the order added. kIncorrectState when none or already sent.
  Error SendWriteRequest(const controller::SessionHandle& session, std::optional<uint16_t> responseTimeoutMs = std::nullopt);
  std::optional<uint16_t> timedWriteTimeoutMs() const { return timedWriteTimeoutMs_; }

 private:
  struct Write {
    ConcreteDataAttributePath path;
    std::vector<uint8_t> value;
  };
  void sendNext(size_t index);

  messaging::ExchangeManager* exchangeManager_;
  Callback* callback_;
  std::optional<uint16_t> timedWriteTimeoutMs_;
  controller::SessionHandle session_;
  std::vector<Write> writes_;
  bool sent_ = false;
  std::shared_ptr<WriteClient*> self_ = std::make_shared<WriteClient*>(this);
};

}  // namespace matter::app
