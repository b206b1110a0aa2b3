#pragma once
// The bytes of a stream read ahead of the frame being cut: one receive fills it with as much as
// the socket holds, so the heads (and often whole bodies) of several small frames arrive in one
// call, and what lies beyond one frame is kept for the next. It is refilled only once empty.
//
// Thread safety: a plain value, used by one thread at a time.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace rpc {

class ReceiveBuffer {
 public:
  static constexpr std::size_t kCapacity = 8 * 1024;

  bool empty() const { return begin_ == end_; }

  // The whole buffer, to receive into; only while empty. Follow with filled.
  std::span<std::uint8_t> room() {
    assert(empty() && "refilled before every held byte was taken");
    begin_ = end_ = 0;
    return bytes_;
  }

  // Records that the first `count` bytes of room() now hold stream bytes.
  void filled(std::size_t count) {
    assert(count <= kCapacity);
    end_ = count;
  }

  // Takes the next held byte; only when not empty.
  std::uint8_t takeByte() {
    assert(!empty());
    return bytes_[begin_++];
  }

  // Moves up to `into.size()` held bytes, in stream order, to `into`; returns how many.
  std::size_t takeInto(std::span<std::uint8_t> into) {
    const std::size_t count = std::min(into.size(), end_ - begin_);
    std::memcpy(into.data(), bytes_.data() + begin_, count);
    begin_ += count;
    return count;
  }

  // Drops every held byte (the peer they came from has gone).
  void clear() { begin_ = end_ = 0; }

 private:
  std::array<std::uint8_t, kCapacity> bytes_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace rpc
