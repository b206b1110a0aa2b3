#pragma once
// The read client of the interaction model: one read or one subscription with a node, over the
// device network, reporting to its Callback. A subscription notices a node that went away by its
// missing keep-alive on the event loop's clock and, with auto-resubscribe, asks again after a
// back-off until the node answers with a new subscription.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/matter/datamodel/DataModelPaths.h"
#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/controller/Session.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/DeviceNetwork.h"

namespace matter::app {

enum class PriorityLevel : uint8_t { kDebug = 0, kInfo = 1, kCritical = 2 };

struct EventTimestamp {
  enum class Type : uint8_t { kSystem, kEpoch };
  Type type = Type::kSystem;
  uint64_t value = 0;
};

struct EventHeader {
  ConcreteEventPath path;
  uint64_t eventNumber = 0;
  PriorityLevel priority = PriorityLevel::kInfo;
  EventTimestamp timestamp;
};

// An interaction-model status as carried in reports.
struct StatusIB {
  // Interaction-model statuses become stack errors in their own range: base + status.
  static constexpr uint32_t kErrorBase = 0x500;
  uint8_t status = 0;  // 0: success
  std::optional<uint8_t> clusterStatus;
  // Success for status 0, else the stack error of the status.
  Error toError() const { return status == 0 ? Error() : Error(kErrorBase + status); }
  // The status of a device's answer code (0: success; codes that are not statuses: failure).
  static StatusIB fromCode(uint32_t code) {
    StatusIB s;
    s.status = code == 0 ? 0 : static_cast<uint8_t>(code <= 0xFF ? code : 0x01);
    return s;
  }
};

// What a read or subscribe request asks for.
struct ReadPrepareParams {
  controller::SessionHandle session;
  std::vector<ConcreteDataAttributePath> attributePaths;
  std::vector<EventPathParams> eventPaths;
  std::optional<uint64_t> eventNumber;  // the oldest event wanted
  uint16_t timeoutMs = 0;               // 0: the default
  uint16_t minIntervalFloorSeconds = 0;
  uint16_t maxIntervalCeilingSeconds = 60;
  bool keepSubscriptions = false;
  bool isFabricFiltered = true;
  bool isPeerLIT = false;
  uint8_t furtherFlag = 0;  // carried with the others; no meaning in this stack
};

// One read or subscribe interaction with a node. Only on the Matter thread; its Callback may
// destroy it from onDone (and only there, or when no interaction runs).
class ReadClient final : private SubscriptionOwner, private network::SubscriptionObserver {
 public:
  enum class InteractionType : uint8_t { kRead, kSubscribe };

  // The events of one read client, delivered on the Matter thread. Defaults ignore the event.
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void onReportBegin() {}
    virtual void onReportEnd() {}
    // `data` is positioned on the value and null when the path carries a status instead.
    virtual void onAttributeData(const ConcreteDataAttributePath&, tlv::TLVReader*, const StatusIB&) {}
    // `data` and `status`: one of them is set, or neither.
    virtual void onEventData(const EventHeader&, tlv::TLVReader*, const StatusIB*) {}
    virtual void onError(Error) {}
    // The interaction is over; the client may be destroyed from here on.
    virtual void onDone(ReadClient* client) = 0;
    virtual void onSubscriptionEstablished(SubscriptionId) {}
    // The subscription dropped because of `cause`; the callback decides whether to resubscribe
    // (DefaultResubscribePolicy does); an error ends the interaction with onError and onDone.
    virtual Error onResubscriptionNeeded(ReadClient*, Error) { return Error(); }
    virtual void notifySubscriptionStillActive(const ReadClient&) {}
  };

  // How long past the maximum interval a keep-alive may be late before the node counts as gone.
  static constexpr uint32_t kLivenessMarginMs = 2000;

  // `engine` and `exchangeManager` outlive the client; `callback` too.
  ReadClient(InteractionModelEngine* engine, messaging::ExchangeManager* exchangeManager, Callback& callback,
             InteractionType type);
  // Ends any subscription (the node is told) and cancels every timer; no callback runs after it.
  ~ReadClient() override;
  ReadClient(const ReadClient&) = delete;
  ReadClient& operator=(const ReadClient&) = delete;

  // Sends a read (or, for kSubscribe, a subscription without auto-resubscribe). kInvalidArgument
  // without paths, kIncorrectState when a request already went out; nothing is sent then and no
  // callback runs. Afterwards the outcome reaches the callback, ending with onDone.
  Error SendRequest(ReadPrepareParams params);
  // Subscribes and keeps the subscription alive across losses: each loss is offered to
  // onResubscriptionNeeded. Errors as for SendRequest.
  Error SendAutoResubscribeRequest(ReadPrepareParams params);
  // Schedules the next subscribe attempt after a back-off of 1 s doubling up to 32 s; returns
  // success (the attempt's own failure comes back through onResubscriptionNeeded).
  Error DefaultResubscribePolicy(Error cause);

  InteractionType interactionType() const { return type_; }
  // The live subscription's id; 0 while none is established.
  SubscriptionId subscriptionId() const { return subscriptionId_; }
  const ScopedNodeId& peer() const { return params_.session.peer; }
  // Resubscribe attempts since the last establishment.
  uint32_t resubscribeAttempts() const { return attempts_; }

 private:
  Error start(ReadPrepareParams params, bool autoResubscribe);
  void sendRead();
  void sendSubscribe();
  void subscribed(Error error, SubscriptionId id, uint16_t maxInterval);
  void deliver(const std::vector<network::AttributeReport>& attributes, const std::vector<network::EventReport>& events);
  // The node stopped reporting (or never answered): offer a resubscription, or end.
  void lost(Error cause);
  void finish(Error error);
  void armLiveness();
  void stopSubscription();
  static void livenessExpired(void* context);
  static void resubscribeDue(void* context);
  // SubscriptionObserver and SubscriptionOwner.
  void onSubscriptionReport(SubscriptionId id, const std::vector<network::AttributeReport>& attributes,
                            const std::vector<network::EventReport>& events) override;
  void onSubscriptionShutdown(SubscriptionId subscriptionId) override;

  InteractionModelEngine* engine_;
  messaging::ExchangeManager* exchangeManager_;
  Callback& callback_;
  InteractionType type_;
  ReadPrepareParams params_;
  bool started_ = false;
  bool autoResubscribe_ = false;
  SubscriptionId subscriptionId_ = 0;   // established
  SubscriptionId pendingId_ = 0;        // the id of the priming reports of a pending subscribe
  uint16_t maxInterval_ = 0;
  uint32_t attempts_ = 0;
  // Completions from the network hold this weakly: a destroyed client is not called back.
  std::shared_ptr<ReadClient*> self_ = std::make_shared<ReadClient*>(this);
};

}  // namespace matter::app
