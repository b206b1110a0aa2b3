#include "FrameLengthPrefix.h"

namespace rpc {

FrameLengthPrefix::State FrameLengthPrefix::add(std::uint8_t byte) {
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
