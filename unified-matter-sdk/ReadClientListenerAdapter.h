#pragma once

#include <memory>

#include "unified-matter-sdk/ReadClientListener.h"
#include "platform/matter/app/ReadClient.h"

namespace unified {

// Turns a read client's events into calls of the caller's ReadClientListener (skipped when no
// listener is held). Lives as long as its read client; only on the Matter thread.
class ReadClientListenerAdapter final : public matter::app::ReadClient::Callback {
 public:
  ReadClientListenerAdapter(std::shared_ptr<ReadClientListener> listener, uint64_t contextValue)
      : listener_(std::move(listener)), contextValue_(contextValue) {}

  void notifySubscriptionStillActive(const matter::app::ReadClient&) override;
  void onEventData(const matter::app::EventHeader& header, matter::tlv::TLVReader* data,
                   const matter::app::StatusIB* status) override;
  void onAttributeData(const matter::app::ConcreteDataAttributePath& path, matter::tlv::TLVReader* data,
                       const matter::app::StatusIB& status) override;
  void onSubscriptionEstablished(matter::app::SubscriptionId subscriptionId) override;
  // Success, or kInternal when no listener is held.
  matter::Error onResubscriptionNeeded(matter::app::ReadClient* client, matter::Error cause) override;
  void onError(matter::Error error) override { lastError_ = error; }
  void onDone(matter::app::ReadClient* client) override;

  uint32_t subscriptionId() const { return subscriptionId_; }

 private:
  // The element under `data` as bytes; a failed copy is logged and returned.
  static matter::Error copyData(matter::tlv::TLVReader* data, Bytes& out);

  std::shared_ptr<ReadClientListener> listener_;
  uint64_t contextValue_;
  matter::Error lastError_;
  uint32_t subscriptionId_ = 0;
};

}  // namespace unified
