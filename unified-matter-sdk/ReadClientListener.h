#pragma once

#include <cstdint>

#include "unified-matter-sdk/AdapterRecords.h"

namespace unified {

// The caller's view of one read or subscription. Shared between the caller and the unified
// layer; every operation runs on the Matter thread and receives the caller's context value first.
class ReadClientListener {
 public:
  virtual ~ReadClientListener() = default;
  virtual void OnRequestSent(uint64_t context, uint32_t readClientId) = 0;
  virtual void OnSubscriptionStillActive(uint64_t context) = 0;
  virtual void OnEventData(uint64_t context, const EventReport& report) = 0;
  virtual void OnAttributeData(uint64_t context, const PathData& report) = 0;
  virtual void OnSubscriptionEstablished(uint64_t context, uint32_t previousSubscriptionId, uint32_t subscriptionId) = 0;
  virtual void OnResubscriptionAttempt(uint64_t context, uint32_t subscriptionId, uint32_t cause) = 0;
  // The interaction is over: `error` is the code of the last error, 0 when none.
  virtual void OnDone(uint64_t context, uint32_t error) = 0;
};

}  // namespace unified
