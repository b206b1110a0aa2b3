/*
 * Slides a 32-bit bitmap along behind the highest counter to tell new counters from repeats.
 */
#include "platform/matter/network/ip/ReceivedCounters.h"

namespace matter::ip {

bool ReceivedCounters::accept(uint32_t counter, bool restartable) {
  if (!started_ || (restartable && counter < max_ && max_ - counter > kWindow)) {
    started_ = true;
    max_ = counter;
    seen_ = 0;
    return true;
  }
  if (counter > max_) {
    const uint32_t shift = counter - max_;
    // Shifting a 32-bit value by 32 is undefined, hence the separate zero.
    seen_ = shift >= kWindow ? 0 : (seen_ << shift);
    // Marks the old maximum: from 10 to 13, shift 3 sets bit 2.
    if (shift <= kWindow) seen_ |= 1u << (shift - 1);
    max_ = counter;
    return true;
  }
  const uint32_t behind = max_ - counter;
  if (behind == 0 || behind > kWindow) return false;
  const uint32_t bit = 1u << (behind - 1);
  if (seen_ & bit) return false;
  seen_ |= bit;
  return true;
}

}  // namespace matter::ip
