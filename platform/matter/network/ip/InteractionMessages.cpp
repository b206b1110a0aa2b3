/*
 * Translates Interaction Model messages to and from TLV bytes. An encoder creates a MessageWriter,
 * adds members in order and calls finish(), which yields empty bytes if any step failed. A decoder
 * enters the top-level structure with enterMessage(), then gives members() a callback that picks
 * the tags it knows, with inContainer() for the levels below. All levels share one TLVReader, so a
 * callback that enters a container must have left it again when it returns success. Reader errors
 * come out as kInvalidMessage, and nothing is kept between calls.
 */
#include "platform/matter/network/ip/InteractionMessages.h"

#include "platform/matter/core/Tlv.h"

namespace matter::ip::im {
namespace {

using tlv::anonymousTag;
using tlv::contextTag;
using tlv::ElementType;
using tlv::TLVReader;
using tlv::TLVWriter;

constexpr uint8_t kRevision = 11;
// finish() puts the revision under this tag as the last member of a message. The decoders here
// skip it like any tag they don't handle, so a peer's revision is not checked.
constexpr tlv::Tag kRevisionTag = contextTag(0xFF);
constexpr uint8_t kEndOfContainer = 0x18;

// Collects a writer's mistakes so a message is built in straight lines and checked once.
class MessageWriter {
 public:
  // Opens the message's outer structure, which finish() closes. A writer therefore serves for one
  // message, and whatever is added in between must close its own containers.
  MessageWriter() { check(w_.startContainer(anonymousTag(), ElementType::kStructure)); }
  TLVWriter& w() { return w_; }
  // Failure sticks: after one failed step `ok_` stays false whatever follows. Later steps still
  // run, but finish() discards their output.
  void check(Error e) { ok_ = ok_ && e.ok(); }
  // Wildcards are left out of the list: endpoint 1, cluster 6 and a wildcard attribute give just
  // tags 2 and 3.
  void path(tlv::Tag tag, const AttributePath& p) {
    check(w_.startContainer(tag, ElementType::kList));
    id(2, p.endpoint, app::kWildcardEndpoint);
    id(3, p.cluster, app::kWildcardId);
    id(4, p.attribute, app::kWildcardId);
    check(w_.endContainer());
  }
  // Event paths number their fields from 1 where attribute paths start at 2, so the two writers
  // can't be merged. The urgent flag is written only when set; its absence means false.
  void eventPath(const app::EventPathParams& p) {
    check(w_.startContainer(anonymousTag(), ElementType::kList));
    id(1, p.endpoint, app::kWildcardEndpoint);
    id(2, p.cluster, app::kWildcardId);
    id(3, p.event, app::kWildcardId);
    if (p.urgent) check(w_.putBoolean(contextTag(4), true));
    check(w_.endContainer());
  }
  // Unlike the other paths, all three fields are written unconditionally, because a command has to
  // name one exact target; decodeInvokeRequest() insists on the same.
  void commandPath(const CommandPath& p) {
    check(w_.startContainer(contextTag(0), ElementType::kList));
    check(w_.putUnsigned(contextTag(0), p.endpoint));
    check(w_.putUnsigned(contextTag(1), p.cluster));
    check(w_.putUnsigned(contextTag(2), p.command));
    check(w_.endContainer());
  }
  void attributePaths(tlv::Tag tag, const std::vector<AttributePath>& paths) {
    check(w_.startContainer(tag, ElementType::kArray));
    for (const auto& p : paths) path(anonymousTag(), p);
    check(w_.endContainer());
  }
  // Writes `element` (one TLV element under any tag) under `tag`; an empty one as an empty structure.
  void element(tlv::Tag tag, std::span<const uint8_t> element) {
    if (element.empty()) {
      check(w_.startContainer(tag, ElementType::kStructure));
      check(w_.endContainer());
    } else {
      check(w_.copyElement(tag, element));
    }
  }
  // Writes the id under context tag `tag` unless it is the wildcard.
  void id(uint8_t tag, uint64_t value, uint64_t wildcard) {
    // A missing field is how a path says "any", so the wildcard value itself must not go out on
    // the wire.
    if (value != wildcard) check(w_.putUnsigned(contextTag(tag), value));
  }
  // Ends the message with the revision; empty when any step failed (bad caller TLV).
  Bytes finish() {
    // The revision has to be written before the outer structure is closed, and the bytes exist
    // only after finalize().
    check(w_.putUnsigned(kRevisionTag, kRevision));
    check(w_.endContainer());
    Bytes out;
    check(w_.finalize(out));
    // Empty bytes are an unambiguous failure mark, since even a message without members holds its
    // structure and revision. InteractionClient::request() turns them into kInvalidArgument.
    return ok_ ? out : Bytes{};
  }

 private:
  TLVWriter w_;
  bool ok_ = true;
};

// Steps into the message's top-level structure.
Error enterMessage(TLVReader& r, std::span<const uint8_t> payload) {
  r.init(payload);
  // The message has to be one anonymous structure. On success the reader stands before its first
  // member, ready for members().
  if (!r.next(ElementType::kStructure, anonymousTag()).ok() || !r.enterContainer().ok()) return Error(kInvalidMessage);
  return Error();
}

// Walks the members of the current container, calling `member(tag)` for each; kInvalidMessage
// when the container is malformed or `member` fails.
template <typename Member>
Error members(TLVReader& r, Member member) {
  // A callback that returns OK without reading ignores the member, which is how unknown tags are
  // tolerated. If a callback fails, the walk stops with the reader still inside the container, so
  // the error must be passed up and the reader not used again.
  Error e;
  while ((e = r.next()).ok()) {
    if (Error m = member(r.getTag()); !m.ok()) return m;
  }
  // The loop ends on any error from next(); only the end of the container is a regular end,
  // anything else means broken TLV.
  if (e.code() != tlv::kEndOfTlv) return Error(kInvalidMessage);
  // Leaving the container puts the reader back on the level of the caller's own walk, which is
  // what makes nested walks possible.
  return r.exitContainer().ok() ? Error() : Error(kInvalidMessage);
}

Error enter(TLVReader& r) { return r.enterContainer().ok() ? Error() : Error(kInvalidMessage); }

// Steps into the current container and walks its members.
template <typename Member>
Error inContainer(TLVReader& r, Member member) {
  if (!r.enterContainer().ok()) return Error(kInvalidMessage);
  return members(r, member);
}

// Reads the current element into `out`; whatever the reader objects to, such as an element of the
// wrong type, is reported as kInvalidMessage.
template <typename T>
Error value(const TLVReader& r, T& out) {
  return r.get(out).ok() ? Error() : Error(kInvalidMessage);
}

// The value of a message whose one required field has context tag 0 (status, timed window).
template <typename T>
Error decodeField0(std::span<const uint8_t> payload, T& out) {
  TLVReader r;
  if (Error e = enterMessage(r, payload); !e.ok()) return e;
  // The optional tells a missing field from one that holds zero. `out` is set after the whole
  // message has been walked, so a malformed tail leaves it unchanged; if the field occurs twice,
  // the later one counts.
  std::optional<T> found;
  const Error walked = members(r, [&](tlv::Tag tag) {
    if (tag != contextTag(0)) return Error();
    T v{};
    const Error read = value(r, v);
    found = v;
    return read;
  });
  if (!walked.ok()) return walked;
  if (!found) return Error(kInvalidMessage);
  out = *found;
  return Error();
}

// Keeps the append mark next to the path instead of in it, because it tells
// decodeAttributeReport() how to store the value and is not part of the resulting report.
struct DecodedPath {
  AttributePath path;
  bool appendsToList = false;  // list index null: one item to append
};

// Fields that are absent keep the defaults of `out.path` and are not an error. Of the list index
// just its being null matters here; an index with a number does not set the append mark.
Error decodeAttributePath(TLVReader& r, DecodedPath& out) {
  if (Error e = enter(r); !e.ok()) return e;
  return members(r, [&](tlv::Tag tag) {
    if (tag == contextTag(2)) return value(r, out.path.endpoint);
    if (tag == contextTag(3)) return value(r, out.path.cluster);
    if (tag == contextTag(4)) return value(r, out.path.attribute);
    if (tag == contextTag(5)) out.appendsToList = r.getType() == ElementType::kNull;
    return Error();
  });
}

// Takes the status from tag 0 and skips the other members. A structure without that tag is
// malformed, so a caller can't mistake an untouched `status` for a reported one.
Error decodeStatus(TLVReader& r, uint32_t& status) {
  if (Error e = enter(r); !e.ok()) return e;
  bool have = false;
  Error e = members(r, [&](tlv::Tag tag) {
    if (tag == contextTag(0)) {
      have = true;
      return value(r, status);
    }
    return Error();
  });
  return e.ok() && !have ? Error(kInvalidMessage) : e;
}

// Puts the item (anonymous) at the end of an anonymous array encoding.
bool appendItem(Bytes& array, const Bytes& item) {
  // The array must begin with the anonymous array byte and finish with the end mark. This also
  // turns down the empty `tlv` of a report that holds a status, and an attribute that is not a
  // list.
  if (array.size() < 2 || array.front() != 0x16 || array.back() != kEndOfContainer) return false;
  // The item goes in just before the end mark, so the array stays well formed: 16 18 plus the item
  // 04 05 becomes 16 04 05 18. The item needs an anonymous tag, as array elements have none.
  array.insert(array.end() - 1, item.begin(), item.end());
  return true;
}

// Decodes one attribute report, either data (tag 1) or a status (tag 0), and adds it to `reports`.
// An append item adds no entry but extends the value of an earlier one, so `reports` must still
// hold what came before, including entries from earlier chunks.
Error decodeAttributeReport(TLVReader& r, std::vector<AttributeReport>& reports) {
  if (Error e = enter(r); !e.ok()) return e;
  return members(r, [&](tlv::Tag tag) -> Error {
    const bool data = tag == contextTag(1);
    if (!data && tag != contextTag(0)) return Error();
    DecodedPath path;
    AttributeReport report;
    bool havePath = false, haveValue = false;
    if (Error e = enter(r); !e.ok()) return e;
    Error e = members(r, [&](tlv::Tag member) -> Error {
      // The two kinds number their members differently: data has its path at 1 and its value at 2,
      // a status has its path at 0 and its status at 1. With `data` true, tag 0 matches nothing
      // and is skipped.
      if (member == contextTag(data ? 1 : 0)) {
        havePath = true;
        return decodeAttributePath(r, path);
      }
      if (data && member == contextTag(2)) {
        haveValue = true;
        // The copy gets an anonymous tag so that it stands alone as an element; appendItem()
        // depends on that for the list as well as for the item.
        return copyElementWithAnonymousTag(r, report.tlv).ok() ? Error() : Error(kInvalidMessage);
      }
      if (!data && member == contextTag(1)) {
        haveValue = true;
        return decodeStatus(r, report.status);
      }
      return Error();
    });
    if (!e.ok()) return e;
    // Members may come in either order, so completeness can be checked only after the walk.
    if (!havePath || !haveValue) return Error(kInvalidMessage);
    report.path = path.path;
    if (data && path.appendsToList) {
      // The search runs from the newest entry back, so an item joins the latest list reported for
      // its path. If a list came as [1] and two appends bring 2 and 3, one entry with [1, 2, 3]
      // remains.
      for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        const auto& p = it->path;
        if (p.endpoint == report.path.endpoint && p.cluster == report.path.cluster && p.attribute == report.path.attribute) {
          return appendItem(it->tlv, report.tlv) ? Error() : Error(kInvalidMessage);
        }
      }
      return Error(kInvalidMessage);  // an item of a list never started
    }
    reports.push_back(std::move(report));
    return Error();
  });
}

// One EventReportIB: event data (tag 1) is kept; an event status (tag 0) has nothing to keep.
// `previous` carries the last timestamp for delta-encoded ones.
Error decodeEventReport(TLVReader& r, std::vector<EventReport>& events, EventReport& previous) {
  // Appends an event once its path, number and timestamp have all been seen; priority and data may
  // be missing. The reader must stand on the structure that holds the data or status.
  return inContainer(r, [&](tlv::Tag kind) {
    if (kind != contextTag(1)) return Error();
    EventReport event;
    bool havePath = false, haveNumber = false, haveTime = false;
    const Error walked = inContainer(r, [&](tlv::Tag member) {
      uint64_t number = 0;
      if (member == contextTag(0)) {
        havePath = true;
        return inContainer(r, [&](tlv::Tag field) {
          if (field == contextTag(1)) return value(r, event.endpoint);
          if (field == contextTag(2)) return value(r, event.cluster);
          if (field == contextTag(3)) return value(r, event.event);
          return Error();
        });
      }
      if (member == contextTag(1)) {
        haveNumber = true;
        return value(r, event.eventNumber);
      }
      if (member == contextTag(2)) return value(r, event.priority);
      // Tags 3 to 6 are four forms of one timestamp: 3 and 5 count from the epoch, 4 and 6 do not,
      // while 5 and 6 are differences to the event before. After a timestamp of 1000, tag 6 with
      // 25 gives 1025 and `epochTimestamp` false; tag 3 with 5000 gives 5000 and true.
      if (member.form == tlv::TagForm::kContext && member.number >= 3 && member.number <= 6) {
        if (Error e = value(r, number); !e.ok()) return e;
        const bool epoch = member == contextTag(3) || member == contextTag(5);
        const bool delta = member == contextTag(5) || member == contextTag(6);
        event.epochTimestamp = epoch;
        event.timestamp = delta ? previous.timestamp + number : number;
        haveTime = true;
        return Error();
      }
      if (member == contextTag(7)) return copyElementWithAnonymousTag(r, event.tlv).ok() ? Error() : Error(kInvalidMessage);
      return Error();
    });
    if (!walked.ok()) return walked;
    if (!havePath || !haveNumber || !haveTime) return Error(kInvalidMessage);
    // The event has to be copied before it is moved into `events`. `previous` holds the computed
    // timestamp, not the difference, so a run of differences adds up: 1000, then +25 and +10,
    // gives 1025 and 1035.
    previous = event;
    events.push_back(std::move(event));
    return Error();
  });
}

}  // namespace

Bytes encodeInvokeRequest(const CommandPath& path, std::span<const uint8_t> fields, bool timed) {
  MessageWriter m;
  // Tag 0 is the flag for suppressing the response. It has to be false, because
  // InteractionClient::invoke() waits for an answer.
  m.check(m.w().putBoolean(contextTag(0), false));
  m.check(m.w().putBoolean(contextTag(1), timed));
  m.check(m.w().startContainer(contextTag(2), ElementType::kArray));
  m.check(m.w().startContainer(anonymousTag(), ElementType::kStructure));
  m.commandPath(path);
  // A command without arguments still gets its fields member, as an empty structure.
  m.element(contextTag(1), fields);
  m.check(m.w().endContainer());
  m.check(m.w().endContainer());
  return m.finish();
}

// An empty `paths` yields an empty array, not a wildcard; to read everything, pass a path whose
// fields are wildcards.
Bytes encodeReadRequest(const std::vector<AttributePath>& paths, bool fabricFiltered) {
  MessageWriter m;
  m.attributePaths(contextTag(0), paths);
  m.check(m.w().putBoolean(contextTag(3), fabricFiltered));
  return m.finish();
}

Bytes encodeEventReadRequest(uint64_t minEventNumber) {
  MessageWriter m;
  m.check(m.w().startContainer(contextTag(1), ElementType::kArray));
  m.check(m.w().startContainer(anonymousTag(), ElementType::kList));  // every endpoint, cluster and event
  m.check(m.w().endContainer());
  m.check(m.w().endContainer());
  // The filter sets a lower bound that includes the number itself: with 100, event 100 is still
  // reported and 99 is not.
  m.check(m.w().startContainer(contextTag(2), ElementType::kArray));
  m.check(m.w().startContainer(anonymousTag(), ElementType::kStructure));
  m.check(m.w().putUnsigned(contextTag(1), minEventNumber));
  m.check(m.w().endContainer());
  m.check(m.w().endContainer());
  m.check(m.w().putBoolean(contextTag(3), true));
  return m.finish();
}

Bytes encodeSubscribeRequest(const network::SubscribeRequest& request) {
  MessageWriter m;
  m.check(m.w().putBoolean(contextTag(0), request.keepSubscriptions));
  m.check(m.w().putUnsigned(contextTag(1), request.minIntervalFloor));
  m.check(m.w().putUnsigned(contextTag(2), request.maxIntervalCeiling));
  // Attribute and event arrays are left out when empty, so a subscription to one kind doesn't
  // mention the other.
  if (!request.attributePaths.empty()) m.attributePaths(contextTag(3), request.attributePaths);
  if (!request.eventPaths.empty()) {
    m.check(m.w().startContainer(contextTag(4), ElementType::kArray));
    for (const auto& p : request.eventPaths) m.eventPath(p);
    m.check(m.w().endContainer());
  }
  // Zero stands for "no lower bound", so the filter is omitted altogether.
  if (request.minEventNumber != 0) {
    m.check(m.w().startContainer(contextTag(5), ElementType::kArray));
    m.check(m.w().startContainer(anonymousTag(), ElementType::kStructure));
    m.check(m.w().putUnsigned(contextTag(1), request.minEventNumber));
    m.check(m.w().endContainer());
    m.check(m.w().endContainer());
  }
  m.check(m.w().putBoolean(contextTag(7), true));
  return m.finish();
}

Bytes encodeWriteRequest(const AttributePath& path, std::span<const uint8_t> value, bool timed) {
  MessageWriter m;
  m.check(m.w().putBoolean(contextTag(0), false));
  m.check(m.w().putBoolean(contextTag(1), timed));
  m.check(m.w().startContainer(contextTag(2), ElementType::kArray));
  m.check(m.w().startContainer(anonymousTag(), ElementType::kStructure));
  m.path(contextTag(1), path);
  // An empty value is an error here, whereas element() would write an empty structure: that suits
  // a command without fields but would send a value the caller never gave. The failed check makes
  // finish() return empty bytes.
  m.check(value.empty() ? Error(errors::kInvalidArgument) : m.w().copyElement(contextTag(2), value));
  m.check(m.w().endContainer());
  m.check(m.w().endContainer());
  // The write fits in this one message, so no further chunks are announced.
  m.check(m.w().putBoolean(contextTag(3), false));
  return m.finish();
}

Bytes encodeTimedRequest(uint16_t timeoutMs) {
  MessageWriter m;
  m.check(m.w().putUnsigned(contextTag(0), timeoutMs));
  return m.finish();
}

// Has the same shape as a timed request, a single number under tag 0, which is why decodeField0()
// serves both decoders.
Bytes encodeStatusResponse(uint32_t status) {
  MessageWriter m;
  m.check(m.w().putUnsigned(contextTag(0), status));
  return m.finish();
}

Error decodeStatusResponse(std::span<const uint8_t> payload, uint32_t& status) {
  return decodeField0(payload, status);
}

// One InvokeResponseIB: a command's response fields (tag 0) or its status (tag 1).
Error decodeInvokeResponseIB(TLVReader& r, InvokeResult& result, bool& complete) {
  // Both kinds keep their payload under tag 1, and the path under tag 0 is skipped. `complete`
  // tells the caller that a payload was present, since a walk without one also returns OK.
  return inContainer(r, [&](tlv::Tag kind) {
    if (kind != contextTag(0) && kind != contextTag(1)) return Error();
    return inContainer(r, [&](tlv::Tag member) {
      if (member != contextTag(1)) return Error();
      complete = true;
      if (kind == contextTag(1)) return decodeStatus(r, result.status);
      // Response fields carry no status of their own; their arrival means that the command
      // succeeded.
      result.status = kSuccess;
      return copyElementWithAnonymousTag(r, result.fields).ok() ? Error() : Error(kInvalidMessage);
    });
  });
}

Error decodeInvokeResponse(std::span<const uint8_t> payload, InvokeResult& out) {
  TLVReader r;
  if (Error e = enterMessage(r, payload); !e.ok()) return e;
  bool have = false;
  const Error walked = members(r, [&](tlv::Tag tag) {
    if (tag != contextTag(1)) return Error();
    return inContainer(r, [&](tlv::Tag) {  // the first complete response counts
      InvokeResult result;
      bool complete = false;
      const Error decoded = decodeInvokeResponseIB(r, result, complete);
      // Later responses are still decoded, so a malformed one fails the whole message, but they
      // don't replace the first result.
      if (decoded.ok() && complete && !have) {
        out = std::move(result);
        have = true;
      }
      return decoded;
    });
  });
  return walked.ok() && !have ? Error(kInvalidMessage) : walked;
}

Error decodeWriteResponse(std::span<const uint8_t> payload, uint32_t& status) {
  TLVReader r;
  if (Error e = enterMessage(r, payload); !e.ok()) return e;
  // A single path is written, so the first status is the answer. Statuses after it are checked for
  // form and dropped, and `status` stays unchanged unless the whole message is valid.
  std::optional<uint32_t> first;
  const Error walked = members(r, [&](tlv::Tag tag) {
    if (tag != contextTag(0)) return Error();
    return inContainer(r, [&](tlv::Tag) {  // each AttributeStatusIB: path (0) and status (1)
      return inContainer(r, [&](tlv::Tag member) {
        if (member != contextTag(1)) return Error();
        uint32_t pathStatus = 0;
        const Error decoded = decodeStatus(r, pathStatus);
        if (decoded.ok() && !first) first = pathStatus;
        return decoded;
      });
    });
  });
  if (!walked.ok()) return walked;
  if (!first) return Error(kInvalidMessage);
  status = *first;
  return Error();
}

// Both fields are required. They are written straight to the outputs during the walk, so on
// failure one or both may already have changed and callers should pass locals.
Error decodeSubscribeResponse(std::span<const uint8_t> payload, uint32_t& subscriptionId, uint16_t& maxInterval) {
  TLVReader r;
  if (Error e = enterMessage(r, payload); !e.ok()) return e;
  bool haveId = false, haveInterval = false;
  Error e = members(r, [&](tlv::Tag tag) {
    if (tag == contextTag(0)) {
      haveId = true;
      return value(r, subscriptionId);
    }
    if (tag == contextTag(2)) {
      haveInterval = true;
      return value(r, maxInterval);
    }
    return Error();
  });
  return e.ok() && !(haveId && haveInterval) ? Error(kInvalidMessage) : e;
}

// `report` is replaced only on success, whereas `reports` grows during the walk and may hold part
// of a message after a failure. It is appended to and not cleared, so that chunks can be joined.
Error decodeReportData(std::span<const uint8_t> payload, Report& report, std::vector<AttributeReport>& reports) {
  TLVReader r;
  if (Error e = enterMessage(r, payload); !e.ok()) return e;
  Report decoded;
  const Error walked = members(r, [&](tlv::Tag tag) -> Error {
    if (tag == contextTag(0)) {
      uint32_t id = 0;
      const Error read = value(r, id);
      decoded.subscriptionId = id;
      return read;
    } else if (tag == contextTag(1)) {
      return inContainer(r, [&](tlv::Tag) { return decodeAttributeReport(r, reports); });
    } else if (tag == contextTag(2)) {
      // The base for timestamp differences lives as long as one event array, so it is not carried
      // from one message to the next.
      EventReport previous;
      return inContainer(r, [&](tlv::Tag) { return decodeEventReport(r, decoded.events, previous); });
    } else if (tag == contextTag(3)) {
      return value(r, decoded.moreChunks);
    } else if (tag == contextTag(4)) {
      return value(r, decoded.suppressResponse);
    }
    return Error();
  });
  if (walked.ok()) report = decoded;
  return walked;
}

Error decodeInvokeRequest(std::span<const uint8_t> payload, InvokeRequest& out) {
  TLVReader r;
  if (Error e = enterMessage(r, payload); !e.ok()) return e;
  InvokeRequest decoded;
  const Error walked = members(r, [&](tlv::Tag tag) {
    if (tag == contextTag(1)) return value(r, decoded.timed);
    if (tag != contextTag(2)) return Error();
    return inContainer(r, [&](tlv::Tag) {  // each CommandDataIB: path (0) and fields (1)
      // `commands` counts every command, yet only the first one's path and fields are kept. For
      // two commands the result is `commands` 2 with the path of the first, from which a caller
      // can see that there were more.
      const bool first = decoded.commands++ == 0;
      bool havePath = false;
      const Error walkedCommand = inContainer(r, [&](tlv::Tag member) {
        if (member == contextTag(1) && first) {
          return copyElementWithAnonymousTag(r, decoded.fields).ok() ? Error() : Error(kInvalidMessage);
        }
        if (member != contextTag(0)) return Error();
        havePath = true;
        CommandPath path;
        int found = 0;  // endpoint, cluster and command are all required: no wildcard invokes
        const Error read = inContainer(r, [&](tlv::Tag field) {
          // The comma operator counts the field and then returns the result of reading it. A path
          // with just endpoint and cluster reaches 2 and is rejected below.
          if (field == contextTag(0)) return ++found, value(r, path.endpoint);
          if (field == contextTag(1)) return ++found, value(r, path.cluster);
          if (field == contextTag(2)) return ++found, value(r, path.command);
          return Error();
        });
        if (!read.ok()) return read;
        // This check applies to the later commands too, so one incomplete path fails the entire
        // request.
        if (found != 3) return Error(kInvalidMessage);
        if (first) decoded.path = path;
        return Error();
      });
      // A command must have a path but may lack fields, in which case `decoded.fields` stays as it
      // was initialised.
      return walkedCommand.ok() && !havePath ? Error(kInvalidMessage) : walkedCommand;
    });
  });
  if (!walked.ok()) return walked;
  if (decoded.commands == 0) return Error(kInvalidMessage);
  out = std::move(decoded);
  return Error();
}

Error decodeTimedRequest(std::span<const uint8_t> payload, uint16_t& timeoutMs) {
  return decodeField0(payload, timeoutMs);
}

// An invoke response message with one InvokeResponseIB of `kind` (0: command data, 1: status).
template <typename Body>
Bytes invokeResponse(uint8_t kind, const CommandPath& path, Body body) {
  // `body` runs while the inner structure is still open, right after the path, and must add the
  // member under tag 1 that decodeInvokeResponseIB() looks for. It has to close whatever it opens,
  // or the three closing calls below would end the wrong containers.
  MessageWriter m;
  m.check(m.w().putBoolean(contextTag(0), false));
  m.check(m.w().startContainer(contextTag(1), ElementType::kArray));
  m.check(m.w().startContainer(anonymousTag(), ElementType::kStructure));
  m.check(m.w().startContainer(contextTag(kind), ElementType::kStructure));
  m.commandPath(path);
  body(m);
  m.check(m.w().endContainer());
  m.check(m.w().endContainer());
  m.check(m.w().endContainer());
  return m.finish();
}

Bytes encodeInvokeResponse(const CommandPath& path, std::span<const uint8_t> fields) {
  return invokeResponse(0, path, [&](MessageWriter& m) { m.element(contextTag(1), fields); });
}

Bytes encodeInvokeStatusResponse(const CommandPath& path, uint32_t status) {
  return invokeResponse(1, path, [&](MessageWriter& m) {
    // The status sits in a structure of its own, the form decodeStatus() reads.
    m.check(m.w().startContainer(contextTag(1), ElementType::kStructure));
    m.check(m.w().putUnsigned(contextTag(0), status));
    m.check(m.w().endContainer());
  });
}

}  // namespace matter::ip::im
