/*
 * Runs one read or subscription against a commissioned device, from the connection to the last
 * event. Execute turns away an id already in use and leaves reaching the node to the
 * connected-device base; OnDeviceConnected then builds the request, sends it, enters the handler
 * in the read-client table and reports through the create slot. From there the read client drives
 * the object, and its events pass on to the inner adapter. onDone ends the handler through the
 * table when it was registered, otherwise through the base's finished flag.
 */
#include "unified-matter-sdk/methodhandlers/ReadClientCallback.h"

#include "platform/matter/controller/DeviceControllerFactory.h"
#include "platform/matter/core/Logging.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"

namespace unified {
namespace {

constexpr const char* kModule = "Controller";

// Halves of a node id for the %08X%08X log format: 0x0000000100000002 prints as 00000001 followed
// by 00000002.
uint32_t high(uint64_t node) { return static_cast<uint32_t>(node >> 32); }
uint32_t low(uint64_t node) { return static_cast<uint32_t>(node); }

}  // namespace

// The config is copied because the request is built only once the device is connected. The create
// slot is kept as a bare pointer, so it must stay valid until OnDeviceConnected has called it.
ReadClientCallback::ReadClientCallback(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                                       CreateReadClientSlot* createSlot, const CreateReadClientConfig& config,
                                       std::unique_ptr<matter::app::ReadClient::Callback> inner)
    : ConnectedDeviceHandler(context, baseSlot),
      createSlot_(createSlot),
      config_(config),
      nodeId_(config.nodeId),
      inner_(std::move(inner)) {
  // Qualified because this class's own nodeId() hides the base's field of the same name.
  ConnectedDeviceHandler::nodeId = config.nodeId;
}

ReadClientCallback::~ReadClientCallback() {
  // The read client goes first: nothing it does afterwards can reach a half-destroyed handler.
  readClient_.reset();
}

bool ReadClientCallback::duplicateId() const {
  // No entry means the id is free, and finding this very handler is not a conflict.
  const ReadClientHandle* present = context()->impl().readClients().find(config_.readClientId);
  if (present == nullptr || present == this) return false;
  MATTER_LOG_ERROR(kModule, "[N: 0x%08X%08X, RC: 0x%x] Read client id already in use", high(nodeId_), low(nodeId_),
                   config_.readClientId);
  return true;
}

matter::Error ReadClientCallback::Execute() {
  // duplicateId() dereferences the context, so a null one skips the lookup and goes straight to
  // the base.
  if (context() != nullptr && duplicateId()) return matter::Error(matter::errors::kDuplicateEntry);
  return ConnectedDeviceHandler::Execute();
}

matter::Error ReadClientCallback::OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) {
  // Another request with this id may have gone out while this one waited for the device.
  if (duplicateId()) return matter::Error(matter::errors::kDuplicateEntry);
  matter::app::ReadPrepareParams params;
  params.session = device.secureSession();
  for (const PathData& path : config_.attributePaths) params.attributePaths.push_back({path.endpoint, path.cluster, path.id});
  for (const EventReport& path : config_.eventPaths) {
    // Any non-zero value counts as urgent: 1 and 2 both give true.
    params.eventPaths.push_back({path.endpoint, path.cluster, path.eventId, path.urgentOrCritical != 0});
  }
  // Zero stands for "no minimum" and leaves the parameter at its default.
  if (config_.minEventNumber != 0) params.eventNumber = config_.minEventNumber;
  params.timeoutMs = config_.responseTimeoutMs;
  params.minIntervalFloorSeconds = config_.minIntervalFloor;
  params.maxIntervalCeilingSeconds = config_.maxIntervalCeiling;
  params.keepSubscriptions = config_.keepSubscriptions;
  params.isFabricFiltered = config_.isFabricFiltered;
  params.isPeerLIT = config_.isPeerLIT;
  params.furtherFlag = config_.reservedFlag;

  using Type = matter::app::ReadClient::InteractionType;
  // The callback base is private, so this conversion compiles only inside the class. The read
  // client keeps calling back into this object, which is why the destructor drops it first.
  readClient_ = std::make_unique<matter::app::ReadClient>(
      matter::controller::DeviceControllerFactory::getInstance().interactionModelEngine(), device.exchangeManager(),
      static_cast<matter::app::ReadClient::Callback&>(*this), config_.subscribe ? Type::kSubscribe : Type::kRead);
  // Only one branch is evaluated, so params is moved from once.
  const matter::Error sent = config_.subscribe ? readClient_->SendAutoResubscribeRequest(std::move(params))
                                               : readClient_->SendRequest(std::move(params));
  // Nothing is registered at this point, so onDone only sets the finished flag and this object is
  // still valid when the function returns.
  if (!sent.ok()) {
    MATTER_LOG_ERROR(kModule, "[N: 0x%08X%08X, RC: 0x%x] Failed to send ReadClient request: %s", high(nodeId_),
                     low(nodeId_), config_.readClientId, sent.text().c_str());
    onError(sent);
    onDone(readClient_.get());  // ends the handler: the base deletes it once this returns
    return matter::Error();
  }
  MATTER_LOG_PROGRESS(kModule, "[N: 0x%08X%08X, RC: 0x%x] ReadClient request sent", high(nodeId_), low(nodeId_),
                      config_.readClientId);
  // Registration follows a successful send, so this handler never enters the table for a request
  // that did not go out. If the table refuses it, the create slot is not called and registered_
  // stays false.
  if (matter::Error e = context()->impl().registerReadClient(config_.readClientId, this); !e.ok()) return e;
  // Decides who ends the handler in onDone. It is set before the create slot runs, so the state is
  // already right for whatever that call sets off.
  registered_ = true;
  createSlot_->function()(this, createSlot_->context(), config_.readClientId);
  return matter::Error();
}

void ReadClientCallback::notifySubscriptionStillActive(const matter::app::ReadClient& client) {
  inner_->notifySubscriptionStillActive(client);
}

void ReadClientCallback::onAttributeData(const matter::app::ConcreteDataAttributePath& path,
                                         matter::tlv::TLVReader* data, const matter::app::StatusIB& status) {
  inner_->onAttributeData(path, data, status);
}

void ReadClientCallback::onEventData(const matter::app::EventHeader& header, matter::tlv::TLVReader* data,
                                     const matter::app::StatusIB* status) {
  inner_->onEventData(header, data, status);
}

void ReadClientCallback::onSubscriptionEstablished(matter::app::SubscriptionId subscriptionId) {
  // Stored before forwarding, so subscriptionId() already gives the new id while the adapter
  // handles the event.
  subscriptionId_ = subscriptionId;
  inner_->onSubscriptionEstablished(subscriptionId);
}

matter::Error ReadClientCallback::onResubscriptionNeeded(matter::app::ReadClient* client, matter::Error cause) {
  // The old subscription is gone; the id reads 0 until onSubscriptionEstablished brings a new one.
  subscriptionId_ = 0;
  // The adapter can veto: an error from it is returned as it is and the default resubscribe policy
  // is not run.
  if (matter::Error e = inner_->onResubscriptionNeeded(client, cause); !e.ok()) return e;
  return client->DefaultResubscribePolicy(cause);
}

// Does not end the handler; that is left to onDone, which must still follow.
void ReadClientCallback::onError(matter::Error error) {
  MATTER_LOG_ERROR(kModule, "[N: 0x%08X%08X, RC: 0x%X] Error: %s", high(nodeId_), low(nodeId_), config_.readClientId,
                   error.text().c_str());
  lastError_ = error;
  expireSessionsAfterTimeout(error);
  inner_->onError(error);
}

void ReadClientCallback::onDone(matter::app::ReadClient* client) {
  MATTER_LOG_PROGRESS(kModule, "[N: 0x%08X%08X, RC: 0x%X] ReadClient done", high(nodeId_), low(nodeId_),
                      config_.readClientId);
  // The adapter hears this first, because the removal below destroys it together with the handler.
  inner_->onDone(client);
  if (client != readClient_.get()) MATTER_LOG_ERROR(kModule, "ReadClientCallback::OnDone called with unknown readClient");
  if (!registered_) {
    // Never entered the table: the connected-device base ends it.
    finished = true;
    return;
  }
  registered_ = false;
  // Must stay the last statement: no member may be touched once the table has released the
  // handler.
  context()->impl().removeReadClient(config_.readClientId, /*release=*/true);  // deletes this
}

matter::Error DestroyReadClientHandler::Execute() {
  return context()->impl().destroyReadClients(config_.nodeId, config_.readClientId);
}

}  // namespace unified
