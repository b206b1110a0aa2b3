#pragma once
// The virtio-vsock packet header (44 bytes, little-endian on the wire) and its operations.
//
// Thread safety: plain values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::vsock {

enum class VsockOp : std::uint16_t {
  invalid = 0,
  request = 1,
  response = 2,
  rst = 3,
  shutdown = 4,
  rw = 5,
  creditUpdate = 6,
  creditRequest = 7,
};

constexpr std::uint16_t kVsockTypeStream = 1;
// SHUTDOWN flags: the sender will receive no more, send no more.
constexpr std::uint32_t kShutdownReceive = 1;
constexpr std::uint32_t kShutdownSend = 2;

struct VsockHeader {
  std::uint64_t srcCid = 0;
  std::uint64_t dstCid = 0;
  std::uint32_t srcPort = 0;
  std::uint32_t dstPort = 0;
  std::uint32_t len = 0;
  std::uint16_t type = kVsockTypeStream;
  VsockOp op = VsockOp::invalid;
  std::uint32_t flags = 0;
  std::uint32_t bufAlloc = 0;
  std::uint32_t fwdCnt = 0;

  static constexpr std::size_t kSize = 44;

  // Reads a header from the first kSize bytes; null when there are fewer.
  static std::optional<VsockHeader> parse(std::span<const std::uint8_t> bytes);
  // Writes the header into the first kSize bytes of `out` (which must hold them).
  void serialize(std::span<std::uint8_t> out) const;
};

}  // namespace platform::vsock
