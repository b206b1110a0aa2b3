/*
 * Turns the callbacks of one read or subscription into a single answer to the create request and a
 * series of indications. The data callbacks fill two queues, flushDue decides after each entry
 * whether they must go out, and flushReports sends both as one message whose nanopb callbacks read
 * the entries straight from the queues. The id of the live subscription steers this: while it is
 * 0, a subscription batches attributes and drops events. There is no locking, so the callbacks
 * must not run concurrently.
 */
#include "matter-daemon/ReadClientBridge.h"

#include <pb_encode.h>

#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

constexpr const char* kReadClientTag = "ReadClient";
constexpr std::uint16_t kReadClientDoneIndication = 9;
constexpr std::uint16_t kReadClientReportIndication = 10;
constexpr std::uint16_t kSubscriptionEstablishedIndication = 11;
constexpr std::uint16_t kResubscriptionIndication = 12;
constexpr std::uint32_t kAttributeEntry = 1;
constexpr std::uint32_t kEventEntry = 2;
constexpr std::uint32_t kHighestPriority = 2;
constexpr std::uint32_t kOtherPriority = 3;

bool encodeData(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto& data = *static_cast<const unified::Bytes*>(*arg);
  return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, data.data(), data.size());
}

// The entry points into the queued report instead of copying its data, so it must not outlive that
// report. The overload for events does the same, and encodeEntries picks between the two by the
// type of the queue.
NorvoMatter_ReadClientData entryOf(const unified::PathData& attribute) {
  NorvoMatter_ReadClientData entry = NorvoMatter_ReadClientData_init_zero;
  entry.kind = kAttributeEntry;
  entry.has_path = true;
  entry.path = {attribute.endpoint, attribute.cluster, attribute.id};
  entry.data.funcs.encode = encodeData;
  entry.data.arg = const_cast<unified::Bytes*>(&attribute.data);
  return entry;
}

NorvoMatter_ReadClientData entryOf(const unified::EventReport& event) {
  NorvoMatter_ReadClientData entry = NorvoMatter_ReadClientData_init_zero;
  entry.kind = kEventEntry;
  entry.has_path = true;
  entry.path = {event.endpoint, event.cluster, event.eventId};
  entry.data.funcs.encode = encodeData;
  entry.data.arg = const_cast<unified::Bytes*>(&event.data);
  entry.has_event_number = true;
  entry.event_number = event.eventNumber;
  entry.has_priority = true;
  entry.priority = event.priority;
  // Priorities 0 to 2 pass unchanged, and anything higher is logged and sent as 3. A priority of
  // 7, for example, reaches the peer as 3 and its real value remains only in the log.
  if (event.priority > kHighestPriority) {
    rpc::logWarn("Util", "Unknown event priority level: %u", static_cast<unsigned>(event.priority));
    entry.priority = kOtherPriority;
  }
  entry.has_event_info = true;
  // The first member is 1 for an epoch timestamp and 0 otherwise; any non-zero timestampIsEpoch is
  // reduced to 1.
  entry.event_info = {event.timestampIsEpoch != 0 ? 1u : 0u, event.timestamp};
  return entry;
}

// A nanopb callback gets a single argument pointer, so both lists travel behind one struct. It
// holds only pointers; the queues stay with the bridge.
struct Queues {
  const std::vector<unified::PathData>* attributes;
  const std::vector<unified::EventReport>* events;
};

template <typename Entry>
bool encodeEntries(pb_ostream_t* stream, const pb_field_t* field, const std::vector<Entry>& entries,
                   const char* failure) {
  for (const Entry& queued : entries) {
    const NorvoMatter_ReadClientData entry = entryOf(queued);
    // A sizing pass first, so that an entry that cannot be written leaves nothing half written.
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    // An entry that fails here is skipped with a warning and the rest are still sent, so a report
    // may hold fewer entries than were queued.
    if (!pb_encode(&sizing, NorvoMatter_ReadClientData_fields, &entry)) {
      rpc::logWarn(kReadClientTag, "%s", failure);
      continue;
    }
    if (!pb_encode_tag_for_field(stream, field)) {
      rpc::logWarn(kReadClientTag, "Failed to encode tag for NorvoMatter_ReadClientData");
      continue;
    }
    // The tag is already on the stream at this point, so the entry can no longer be skipped and
    // the whole message is given up.
    if (!pb_encode_submessage(stream, NorvoMatter_ReadClientData_fields, &entry)) {
      return false;
    }
  }
  return true;
}

bool encodeQueues(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto& queues = *static_cast<const Queues*>(*arg);
  return encodeEntries(stream, field, *queues.attributes,
                       "Failed to encode NorvoMatter_ReadClientData for attribute") &&
         encodeEntries(stream, field, *queues.events, "Failed to encode NorvoMatter_ReadClientData for event");
}

}  // namespace

ReadClientBridge::ReadClientBridge(NorvoMatterService& service, const rpc::RpcHeader& header,
                                   std::uint32_t readClientId, bool subscribe)
    : service_(service), header_(header), readClientId_(readClientId), subscribe_(subscribe) {}

// Sets the flag that OnDone tests: from here on the create request has its answer, and the end of
// the read is told by an indication instead.
void ReadClientBridge::OnRequestSent(std::uint64_t, std::uint32_t) {
  service_.respondStatus(header_, 0);
  answered_ = true;
}

void ReadClientBridge::OnSubscriptionStillActive(std::uint64_t) {}

bool ReadClientBridge::flushDue() const {
  // A read waits for 50 entries in both queues together: 30 attributes and 19 events stay queued,
  // and one more entry sends them. An established subscription sends after each entry, and before
  // establishment it batches like a read.
  return (subscribe_ && established_ != 0) || attributes_.size() + events_.size() >= kBatchSize;
}

void ReadClientBridge::OnAttributeData(std::uint64_t, const unified::PathData& report) {
  // A report with a non-zero `value` is dropped without a log line or a word to the peer.
  if (report.value != 0) {
    return;
  }
  attributes_.push_back(report);
  if (flushDue()) {
    flushReports();
  }
}

void ReadClientBridge::OnEventData(std::uint64_t, const unified::EventReport& report) {
  // For a subscription, events are dropped until it is established, and again after a
  // resubscription attempt sets the id back to 0. Attributes arriving in that state are queued.
  if ((subscribe_ && established_ == 0) || report.status != 0) {
    return;
  }
  events_.push_back(report);
  if (flushDue()) {
    flushReports();
  }
}

void ReadClientBridge::OnSubscriptionEstablished(std::uint64_t, std::uint32_t previousSubscriptionId,
                                                 std::uint32_t subscriptionId) {
  // From here flushDue is true for each new entry of a subscription, and events are accepted.
  established_ = subscriptionId;
  NorvoMatter_SubscriptionEstablishedIndication indication = NorvoMatter_SubscriptionEstablishedIndication_init_zero;
  indication.read_client_id = readClientId_;
  indication.previous_subscription_id = previousSubscriptionId;
  indication.subscription_id = subscriptionId;
  service_.indicate(kSubscriptionEstablishedIndication, NorvoMatter_SubscriptionEstablishedIndication_fields,
                    &indication);
  // Sends what is left of the attributes that came before establishment. Of 120, two batches of 50
  // have already gone out ahead of indication 11, and the last 20 follow it here. The test avoids
  // a report without entries.
  if (!attributes_.empty() || !events_.empty()) {
    flushReports();
  }
}

void ReadClientBridge::OnResubscriptionAttempt(std::uint64_t, std::uint32_t subscriptionId, std::uint32_t cause) {
  // Entries still queued are kept, not sent. They go out with a full batch, at the next
  // establishment or in OnDone.
  established_ = 0;
  NorvoMatter_ResubscriptionIndication indication = NorvoMatter_ResubscriptionIndication_init_zero;
  indication.read_client_id = readClientId_;
  indication.subscription_id = subscriptionId;
  indication.cause = cause;
  service_.indicate(kResubscriptionIndication, NorvoMatter_ResubscriptionIndication_fields, &indication);
}

void ReadClientBridge::OnDone(std::uint64_t, std::uint32_t error) {
  // The request ended before it was sent, so the peer still waits for the response and gets the
  // error there. It gets no done indication in this case.
  if (!answered_) {
    service_.respondStatus(header_, error);
    answered_ = true;
    return;
  }
  // The remaining entries go first, so that the done indication is the last thing the peer
  // receives for this read.
  if (!attributes_.empty() || !events_.empty()) {
    flushReports();
  }
  NorvoMatter_ReadClientDoneIndication indication = NorvoMatter_ReadClientDoneIndication_init_zero;
  indication.read_client_id = readClientId_;
  indication.status = error;
  service_.indicate(kReadClientDoneIndication, NorvoMatter_ReadClientDoneIndication_fields, &indication);
}

void ReadClientBridge::flushReports() {
  // Lives on the stack and is reached through a pointer in the indication, so the encoding has to
  // finish within the indicate call.
  const Queues queues{&attributes_, &events_};
  NorvoMatter_ReadClientReportIndication indication = NorvoMatter_ReadClientReportIndication_init_zero;
  indication.read_client_id = readClientId_;
  indication.entries.funcs.encode = encodeQueues;
  indication.entries.arg = const_cast<Queues*>(&queues);
  // Sized by the encoder from the entries themselves, so no entry is cut.
  service_.indicate(kReadClientReportIndication, NorvoMatter_ReadClientReportIndication_fields, &indication);
  // Must come after the indicate call, because the encoder reads the entries from these vectors.
  attributes_.clear();
  events_.clear();
}

}  // namespace matterd
