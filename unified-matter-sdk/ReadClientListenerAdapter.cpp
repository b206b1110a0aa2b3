/*
 * Flattens the read client's callbacks into plain records and hands them to the listener, each
 * with the context value fixed at construction. Two pieces of state link separate callbacks: the
 * last error, stored as it occurs and delivered by onDone, and the latest subscription id, which
 * later subscription reports use. Data arrives as TLV and is copied to bytes, so that a record
 * does not depend on the reader.
 */
#include "unified-matter-sdk/ReadClientListenerAdapter.h"

#include "platform/matter/core/Logging.h"

namespace unified {

matter::Error ReadClientListenerAdapter::copyData(matter::tlv::TLVReader* data, Bytes& out) {
  matter::Error copied = matter::tlv::copyElementWithAnonymousTag(*data, out);
  if (!copied.ok()) MATTER_LOG_ERROR("Controller", "To Buffer Error : %s", copied.text().c_str());
  return copied;
}

void ReadClientListenerAdapter::notifySubscriptionStillActive(const matter::app::ReadClient&) {
  if (listener_) listener_->OnSubscriptionStillActive(contextValue_);
}

void ReadClientListenerAdapter::onEventData(const matter::app::EventHeader& header, matter::tlv::TLVReader* data,
                                            const matter::app::StatusIB* status) {
  if (!listener_) return;
  EventReport report;
  report.endpoint = header.path.endpoint;
  report.cluster = header.path.cluster;
  report.eventId = header.path.event;
  report.urgentOrCritical = header.priority == matter::app::PriorityLevel::kCritical ? 1 : 0;
  report.priority = static_cast<uint8_t>(header.priority);
  report.eventNumber = header.eventNumber;
  report.timestamp = header.timestamp.value;
  report.timestampIsEpoch = header.timestamp.type == matter::app::EventTimestamp::Type::kEpoch ? 1 : 0;
  // Data takes precedence over `status`. A failed copy still delivers the event, with the copy's
  // error code as its status; with neither argument the status keeps its default.
  if (data != nullptr) {
    report.status = copyData(data, report.data).code();
  } else if (status != nullptr) {
    report.status = status->toError().code();
  }
  listener_->OnEventData(contextValue_, report);
}

void ReadClientListenerAdapter::onAttributeData(const matter::app::ConcreteDataAttributePath& path,
                                                matter::tlv::TLVReader* data, const matter::app::StatusIB& status) {
  if (!listener_) return;
  PathData report;
  report.endpoint = path.endpoint;
  report.cluster = path.cluster;
  report.id = path.attribute;
  if (data != nullptr) copyData(data, report.data);
  // `value` carries the code of the path's status; the attribute's content goes into `data`.
  report.value = status.toError().code();
  listener_->OnAttributeData(contextValue_, report);
}

void ReadClientListenerAdapter::onSubscriptionEstablished(matter::app::SubscriptionId subscriptionId) {
  // Report before storing, since the call needs the id being replaced: ids 7 and then 9 arrive as
  // (0, 7) and (7, 9).
  if (listener_) listener_->OnSubscriptionEstablished(contextValue_, subscriptionId_, subscriptionId);
  subscriptionId_ = subscriptionId;
}

matter::Error ReadClientListenerAdapter::onResubscriptionNeeded(matter::app::ReadClient*, matter::Error cause) {
  if (!listener_) return matter::Error(matter::errors::kInternal);
  listener_->OnResubscriptionAttempt(contextValue_, subscriptionId_, cause.code());
  return matter::Error();
}

void ReadClientListenerAdapter::onDone(matter::app::ReadClient*) {
  if (listener_) listener_->OnDone(contextValue_, lastError_.code());
}

}  // namespace unified
