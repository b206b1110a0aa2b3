#pragma once
// The length prefix of a frame: a protobuf base-128 varint of at most 5 bytes holding a 32-bit
// length. Fed one byte at a time, so a reader never takes a byte beyond the prefix.
//
// Thread safety: a plain value, used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rpc {

class FrameLengthPrefix {
 public:
  static constexpr std::size_t kMaxSize = 5;

  enum class State {
    // The last byte carried the continuation bit: more are needed.
    incomplete,
    // The last byte ended the varint: length() and bytes() are valid.
    complete,
    // Five bytes without a final one, or a value beyond 32 bits.
    invalid,
  };

  // Takes the next byte of the prefix. Must not be called once complete or invalid.
  State add(std::uint8_t byte);

  // The decoded length (the envelope's size), once complete.
  std::uint32_t length() const { return length_; }

  // The prefix bytes taken so far.
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }

 private:
  std::array<std::uint8_t, kMaxSize> bytes_{};
  std::size_t size_ = 0;
  std::uint32_t length_ = 0;
};

}  // namespace rpc
