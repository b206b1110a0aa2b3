#include "matter-daemon/rpc/FrameLengthPrefix.h"

#include <cassert>

namespace rpc {

FrameLengthPrefix::State FrameLengthPrefix::add(std::uint8_t byte) {
  assert(size_ < kMaxSize && "the prefix is already complete or invalid");
  const std::size_t index = size_;
  bytes_[size_++] = byte;
  const bool last = (byte & 0x80) == 0;
  if (index == kMaxSize - 1 && (!last || byte > 0x0F)) {
    // The fifth byte holds bits 28 to 31 only and must end the varint.
    return State::invalid;
  }
  length_ |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * index);
  return last ? State::complete : State::incomplete;
}

}  // namespace rpc
