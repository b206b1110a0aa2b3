#pragma once
// Duplicate detection of a peer's message counters on one session: the highest counter seen and
// a window of the 32 below it. A counter is new once; a counter at or below the window is refused
// (on a secure session it cannot be told from a replay).
//
// A plain value; one owner at a time.

#include <cstdint>

namespace matter::ip {

class ReceivedCounters {
 public:
  // True when `counter` was not seen before (and records it); false for a duplicate or a counter
  // older than the window. The first counter of a session is always new. With `restartable`
  // (the unsecured session, whose peer may have restarted) a counter older than the window starts
  // the window again instead of being refused.
  bool accept(uint32_t counter, bool restartable = false);

 private:
  static constexpr uint32_t kWindow = 32;
  bool started_ = false;
  uint32_t max_ = 0;
  uint32_t seen_ = 0;  // bit n: max_ - 1 - n was seen
};

}  // namespace matter::ip
