/*
 * Runs one read or subscribe interaction and reports it to the Callback. A read fetches
 * attributes, then events if event paths were given, and finishes; a subscription keeps delivering
 * reports while a liveness timer watches for silence. subscriptionId_ names the established
 * subscription, pendingId_ one whose first report came before its confirmation, and 0 means none.
 * A failed or silent subscription goes to lost(), which finishes or lets the callback arrange a
 * new attempt. finish() ends with onDone, which may destroy the client, so nothing may touch the
 * client after it.
 */
#include "platform/matter/app/ReadClient.h"

#include <algorithm>

#include "platform/matter/system/PlatformManager.h"

namespace matter::app {
namespace {

using system::Milliseconds;
using system::PlatformMgr;

constexpr uint32_t kMaxResubscribeBackoffMs = 32000;

EventHeader headerOf(const network::EventReport& event) {
  EventHeader header;
  header.path = {event.endpoint, event.cluster, event.event};
  header.eventNumber = event.eventNumber;
  header.priority = static_cast<PriorityLevel>(event.priority);
  header.timestamp = {event.epochTimestamp ? EventTimestamp::Type::kEpoch : EventTimestamp::Type::kSystem,
                      event.timestamp};
  return header;
}

}  // namespace

ReadClient::ReadClient(InteractionModelEngine* engine, messaging::ExchangeManager* exchangeManager,
                       Callback& callback, InteractionType type)
    : engine_(engine), exchangeManager_(exchangeManager), callback_(callback), type_(type) {}

ReadClient::~ReadClient() {
  stopSubscription();
  // A subscribe still under way has no id to cancel yet; its reports must not reach this client.
  if (exchangeManager_ != nullptr) exchangeManager_->network().cancelSubscriptionsOf(this);
  // A timer left running would fire with a pointer to a destroyed client; the liveness timer is
  // cancelled in stopSubscription().
  PlatformMgr().cancelTimer(resubscribeDue, this);
}

Error ReadClient::SendRequest(ReadPrepareParams params) { return start(std::move(params), false); }

Error ReadClient::SendAutoResubscribeRequest(ReadPrepareParams params) {
  if (type_ != InteractionType::kSubscribe) return Error(errors::kIncorrectState);
  return start(std::move(params), true);
}

Error ReadClient::start(ReadPrepareParams params, bool autoResubscribe) {
  // started_ stays set after the interaction ends, so a further request needs a new client.
  if (started_ || exchangeManager_ == nullptr) return Error(errors::kIncorrectState);
  if (params.attributePaths.empty() && params.eventPaths.empty()) return Error(errors::kInvalidArgument);
  started_ = true;
  autoResubscribe_ = autoResubscribe;
  params_ = std::move(params);
  if (type_ == InteractionType::kRead) {
    sendRead();
  } else {
    sendSubscribe();
  }
  return Error();
}

void ReadClient::sendRead() {
  std::weak_ptr<ReadClient*> weak = self_;
  auto& network = exchangeManager_->network();
  network.readAttributes(peer(), params_.attributePaths,
                         [weak, &network](Error error, std::vector<network::AttributeReport> attributes) {
    auto self = weak.lock();
    if (!self) return;
    ReadClient* client = *self;
    if (!error.ok()) return client->finish(error);
    if (client->params_.eventPaths.empty()) {
      client->deliver(attributes, {});
      return client->finish(Error());
    }
    // The attributes are held back until the events arrive, so that both go out in one report. If
    // the event read fails, neither is delivered and only the error is reported.
    network.readEvents(client->peer(), client->params_.eventNumber.value_or(0),
                       [weak, attributes](Error eventError, std::vector<network::EventReport> events) {
      auto again = weak.lock();
      if (!again) return;
      if (eventError.ok()) (*again)->deliver(attributes, events);
      (*again)->finish(eventError);
    });
  });
}

void ReadClient::sendSubscribe() {
  network::SubscribeRequest request;
  request.attributePaths = params_.attributePaths;
  request.eventPaths = params_.eventPaths;
  request.minEventNumber = params_.eventNumber.value_or(0);
  request.minIntervalFloor = params_.minIntervalFloorSeconds;
  request.maxIntervalCeiling = params_.maxIntervalCeilingSeconds;
  request.keepSubscriptions = params_.keepSubscriptions;
  std::weak_ptr<ReadClient*> weak = self_;
  exchangeManager_->network().subscribe(peer(), request, this,
                                        [weak](Error error, SubscriptionId id, uint16_t maxInterval) {
    if (auto self = weak.lock()) (*self)->subscribed(error, id, maxInterval);
  });
}

void ReadClient::subscribed(Error error, SubscriptionId id, uint16_t maxInterval) {
  // A failed attempt is handled like a lost subscription, so with auto-resubscribe it can lead to
  // another try.
  if (!error.ok()) return lost(error);
  subscriptionId_ = id;
  pendingId_ = 0;
  maxInterval_ = maxInterval;
  // Success resets the backoff, so the next loss starts again at one second.
  attempts_ = 0;
  if (engine_ != nullptr) engine_->registerSubscription(peer(), id, this);
  armLiveness();
  callback_.onSubscriptionEstablished(id);
}

void ReadClient::onSubscriptionReport(SubscriptionId id, const std::vector<network::AttributeReport>& attributes,
                                      const std::vector<network::EventReport>& events) {
  // Until subscribed() runs, subscriptionId_ is 0 and the id of an early report is kept in
  // pendingId_, so that stopSubscription() can cancel it. Once a subscription is established,
  // reports under another id are ignored.
  if (id != subscriptionId_) {
    // The priming report of the subscription being set up.
    if (subscriptionId_ != 0) return;
    pendingId_ = id;
  } else {
    armLiveness();
  }
  if (attributes.empty() && events.empty()) {
    // An empty report only shows that the subscription is alive; during set-up it is not passed
    // on.
    if (id == subscriptionId_) callback_.notifySubscriptionStillActive(*this);
    return;
  }
  deliver(attributes, events);
}

void ReadClient::deliver(const std::vector<network::AttributeReport>& attributes,
                         const std::vector<network::EventReport>& events) {
  callback_.onReportBegin();
  for (const auto& report : attributes) {
    if (report.status != 0 || report.tlv.empty()) {
      callback_.onAttributeData(report.path, nullptr, StatusIB::fromCode(report.status));
      continue;
    }
    tlv::TLVReader reader;
    reader.init(report.tlv);
    // Moves the reader onto the value, so the callback can read it directly. An unreadable value
    // is reported as status 1 and the rest of the report goes on.
    if (Error e = reader.next(); !e.ok()) {
      callback_.onAttributeData(report.path, nullptr, StatusIB::fromCode(1));
      continue;
    }
    callback_.onAttributeData(report.path, &reader, StatusIB{});
  }
  for (const auto& event : events) {
    // readEvents() is given only a first event number and no paths, so unwanted events are
    // filtered out here. Without event paths, each event passes.
    bool wanted = params_.eventPaths.empty();
    for (const auto& path : params_.eventPaths) wanted = wanted || pathCovers(path, {event.endpoint, event.cluster, event.event});
    if (!wanted) continue;
    const EventHeader header = headerOf(event);
    tlv::TLVReader reader;
    reader.init(event.tlv);
    callback_.onEventData(header, !event.tlv.empty() && reader.next().ok() ? &reader : nullptr, nullptr);
  }
  callback_.onReportEnd();
}

// Armed when the subscription is established and again at each of its reports. With maxInterval_
// at 60 the timeout is 60000 ms plus kLivenessMarginMs, so a slightly late report does not end the
// subscription.
void ReadClient::armLiveness() {
  const auto timeout = Milliseconds(uint64_t{maxInterval_} * 1000 + kLivenessMarginMs);
  PlatformMgr().startTimer(timeout, livenessExpired, this);
}

void ReadClient::livenessExpired(void* context) { static_cast<ReadClient*>(context)->lost(Error(errors::kTimeout)); }

// Clears both ids at the end, so a second call, such as the destructor's after lost(), has nothing
// left to cancel.
void ReadClient::stopSubscription() {
  PlatformMgr().cancelTimer(livenessExpired, this);
  if (subscriptionId_ == 0 && pendingId_ == 0) return;
  if (engine_ != nullptr && subscriptionId_ != 0) engine_->unregisterSubscription(peer(), subscriptionId_);
  if (exchangeManager_ != nullptr) {
    exchangeManager_->network().cancelSubscription(subscriptionId_ != 0 ? subscriptionId_ : pendingId_);
  }
  subscriptionId_ = 0;
  pendingId_ = 0;
}

void ReadClient::lost(Error cause) {
  // Done before the callback is asked, so that a new attempt starts with no subscription in place.
  // An error from the callback ends the interaction and is reported instead of `cause`.
  stopSubscription();
  if (!autoResubscribe_) return finish(cause);
  if (Error decided = callback_.onResubscriptionNeeded(this, cause); !decided.ok()) finish(decided);
}

Error ReadClient::DefaultResubscribePolicy(Error) {
  // The delay doubles from one second: attempts_ 0, 1 and 2 give 1000, 2000 and 4000 ms, and from
  // 5 on it stays at 1000 << 5 = 32000. Limiting the shift count matters as well, since shifting a
  // 32-bit value by 32 or more is undefined.
  const uint32_t backoffMs = std::min<uint32_t>(1000u << std::min<uint32_t>(attempts_, 5), kMaxResubscribeBackoffMs);
  ++attempts_;
  return PlatformMgr().startTimer(Milliseconds(backoffMs), resubscribeDue, this);
}

// Sends the same request again from params_, which start() kept.
void ReadClient::resubscribeDue(void* context) { static_cast<ReadClient*>(context)->sendSubscribe(); }

void ReadClient::onSubscriptionShutdown(SubscriptionId subscriptionId) {
  if (subscriptionId != subscriptionId_) return;
  // The engine has already forgotten it.
  subscriptionId_ = 0;
  PlatformMgr().cancelTimer(livenessExpired, this);
  if (exchangeManager_ != nullptr) exchangeManager_->network().cancelSubscription(subscriptionId);
  PlatformMgr().cancelTimer(resubscribeDue, this);
  // A shut-down by the engine is no failure: it finishes without an error and does not
  // resubscribe, even with auto-resubscribe on.
  finish(Error());
}

void ReadClient::finish(Error error) {
  PlatformMgr().cancelTimer(resubscribeDue, this);
  // The client has to survive onError, because onDone still follows.
  if (!error.ok()) callback_.onError(error);
  callback_.onDone(this);  // may destroy this client
}

}  // namespace matter::app
