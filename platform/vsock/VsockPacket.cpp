/*
 * Converts the packet header between its wire bytes and a struct, field by field at fixed offsets.
 */
#include "platform/vsock/VsockPacket.h"

#include <bit>
#include <cstring>

namespace platform::vsock {

// Fields are copied in native byte order with no swapping, which only matches the wire on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "the wire is little-endian, as is this host");

namespace {

template <typename T>
T load(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // memcpy works at any alignment, which a cast pointer would not; the caller checks the bounds.
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

template <typename T>
void store(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

std::optional<VsockHeader> VsockHeader::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  VsockHeader h;
  h.srcCid = load<std::uint64_t>(bytes, 0);
  h.dstCid = load<std::uint64_t>(bytes, 8);
  h.srcPort = load<std::uint32_t>(bytes, 16);
  h.dstPort = load<std::uint32_t>(bytes, 20);
  h.len = load<std::uint32_t>(bytes, 24);
  h.type = load<std::uint16_t>(bytes, 28);
  // The value is not checked here, so an unknown operation such as 9 reaches the caller as it is.
  h.op = static_cast<VsockOp>(load<std::uint16_t>(bytes, 30));
  h.flags = load<std::uint32_t>(bytes, 32);
  h.bufAlloc = load<std::uint32_t>(bytes, 36);
  h.fwdCnt = load<std::uint32_t>(bytes, 40);
  return h;
}

void VsockHeader::serialize(std::span<std::uint8_t> out) const {
  store(out, 0, srcCid);
  store(out, 8, dstCid);
  store(out, 16, srcPort);
  store(out, 20, dstPort);
  store(out, 24, len);
  store(out, 28, type);
  store(out, 30, static_cast<std::uint16_t>(op));
  store(out, 32, flags);
  store(out, 36, bufAlloc);
  // The last field covers bytes 40 to 43, which completes kSize.
  store(out, 40, fwdCnt);
}

}  // namespace platform::vsock
