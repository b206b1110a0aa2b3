#pragma once

#include <cstdint>
#include <optional>

#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/core/Tlv.h"

namespace matter::app {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using EventId = uint32_t;

struct ConcreteDataAttributePath {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  AttributeId attribute = 0;
};

struct ConcreteEventPath {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  EventId event = 0;
};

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
};

// One read or subscribe interaction with a node.
class ReadClient {
 public:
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
    // The subscription dropped because of `cause`; the callback decides whether to resubscribe.
    virtual Error onResubscriptionNeeded(ReadClient*, Error) { return Error(); }
    virtual void notifySubscriptionStillActive(const ReadClient&) {}
  };
};

}  // namespace matter::app
