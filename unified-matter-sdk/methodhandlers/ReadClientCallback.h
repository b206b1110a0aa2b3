#pragma once
// One read or subscription of a commissioned device: owns the read client and the listener
// adapter it forwards every event to, and lives in the read-client table from the sent request
// until the read client is done (or the table destroys it). Only on the Matter thread after
// posting.

#include <memory>

#include "platform/matter/app/ReadClient.h"
#include "unified-matter-sdk/ReadClientTable.h"
#include "unified-matter-sdk/ResponseSlots.h"
#include "unified-matter-sdk/methodhandlers/ConnectedDeviceHandler.h"

namespace unified {

class ReadClientCallback final : public ConnectedDeviceHandler,
                                 public ReadClientHandle,
                                 private matter::app::ReadClient::Callback {
 public:
  // `inner` receives every read-client event (the listener adapter).
  ReadClientCallback(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                     CreateReadClientSlot* createSlot, const CreateReadClientConfig& config,
                     std::unique_ptr<matter::app::ReadClient::Callback> inner);
  ~ReadClientCallback() override;
  uint8_t GetType() const override { return kReadClientCallbackType; }

  // Refuses (kDuplicateEntry) a read-client id already in the table before connecting.
  matter::Error Execute() override;
  // Sends the read or subscribe request; a request that cannot go out ends the handler with
  // onError and onDone (the listener hears only OnDone) and returns success.
  matter::Error OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) override;

  // ReadClientHandle.
  void release() override { delete this; }
  uint64_t nodeId() const override { return nodeId_; }
  uint32_t subscriptionId() const override { return subscriptionId_; }

 private:
  // True (after logging) when the table already holds this handler's id for another handler.
  bool duplicateId() const;
  // ReadClient::Callback.
  void notifySubscriptionStillActive(const matter::app::ReadClient& client) override;
  void onAttributeData(const matter::app::ConcreteDataAttributePath& path, matter::tlv::TLVReader* data,
                       const matter::app::StatusIB& status) override;
  void onEventData(const matter::app::EventHeader& header, matter::tlv::TLVReader* data,
                   const matter::app::StatusIB* status) override;
  void onSubscriptionEstablished(matter::app::SubscriptionId subscriptionId) override;
  matter::Error onResubscriptionNeeded(matter::app::ReadClient* client, matter::Error cause) override;
  void onError(matter::Error error) override;
  void onDone(matter::app::ReadClient* client) override;

  CreateReadClientSlot* createSlot_;
  CreateReadClientConfig config_;
  uint64_t nodeId_;
  std::unique_ptr<matter::app::ReadClient::Callback> inner_;
  std::unique_ptr<matter::app::ReadClient> readClient_;
  uint32_t subscriptionId_ = 0;
  matter::Error lastError_;
  bool registered_ = false;
};

// Ends read clients through the controller's read-client table: one by id, all of a node, or
// all. Answers its result through the common slot (call on success is set by its entry point).
class DestroyReadClientHandler final : public MethodHandler {
 public:
  DestroyReadClientHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                           const DestroyReadClientConfig& config)
      : MethodHandler(context, baseSlot), config_(config) {}
  uint8_t GetType() const override { return kDestroyReadClientHandlerType; }
  // kNotFound for an id not in the table.
  matter::Error Execute() override;

 private:
  DestroyReadClientConfig config_;
};

}  // namespace unified
