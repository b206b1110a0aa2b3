#pragma once
// One split virtqueue in guest memory, seen from the device side: takes the chains the guest
// makes available and returns them as used. Everything read from the rings is checked before it
// is trusted: indices, chain lengths (no loops), descriptor flags and every buffer's range; a
// chain that fails is returned unused (length 0), and a ring whose own indices make no sense is
// marked broken and is no longer touched.
//
// Thread safety: one thread at a time (the backend's event loop).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/posix/UniqueFd.h"
#include "platform/vsock/GuestMemory.h"

namespace platform::vsock {

struct DescriptorChain {
  std::uint16_t head = 0;
  std::vector<std::span<std::uint8_t>> readable;  // in chain order
  std::vector<std::span<std::uint8_t>> writable;  // in chain order, after the readable ones
  std::uint64_t readableBytes() const;
  std::uint64_t writableBytes() const;
};

struct RingAddresses {
  std::uint64_t descriptors = 0;  // front-end virtual addresses, as SET_VRING_ADDR gives them
  std::uint64_t available = 0;
  std::uint64_t used = 0;
};

class SplitVirtqueue {
 public:
  static constexpr std::uint16_t kMaxSize = 32768;

  // Sets the ring's size (a power of two up to kMaxSize); false otherwise.
  bool setSize(std::uint32_t size);
  // Locates the rings in `memory` (which must outlive the queue's use); false when a ring is
  // misaligned or not wholly inside the memory.
  bool setAddresses(const GuestMemory& memory, const RingAddresses& addresses);
  void setNextAvailable(std::uint16_t index) { nextAvailable_ = index; }
  std::uint16_t nextAvailable() const { return nextAvailable_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  void setCallFd(posix::UniqueFd fd) { call_ = std::move(fd); }
  // Finds the rings again in replaced memory at the addresses last set; false when none were set
  // or they are not wholly inside it (the ring is then detached).
  bool relocate(const GuestMemory& memory);
  // Forgets the rings (not size or index), e.g. when the ring stops.
  void detach();

  // The rings are located, the queue enabled and not broken.
  bool ready() const { return desc_ && enabled_ && !broken_; }
  bool broken() const { return broken_; }

  // The next chain the guest made available, or null when there is none (or the queue is not
  // ready). A chain that fails the checks is returned as used at once and skipped.
  std::optional<DescriptorChain> pop();
  // Whether pop() would find a chain now.
  bool hasAvailable() const;
  // Returns `head` to the guest with `written` bytes written into its buffers.
  void push(std::uint16_t head, std::uint32_t written);
  // Signals the guest if anything was pushed since the last call (unless it asked for no
  // interrupts).
  void notify();

 private:
  std::optional<DescriptorChain> readChain(std::uint16_t head) const;
  std::uint16_t availableIndex() const;

  const GuestMemory* memory_ = nullptr;
  std::optional<RingAddresses> addresses_;
  std::uint32_t size_ = 0;
  std::uint8_t* desc_ = nullptr;
  std::uint8_t* avail_ = nullptr;
  std::uint8_t* used_ = nullptr;
  std::uint16_t nextAvailable_ = 0;
  std::uint16_t nextUsed_ = 0;
  bool enabled_ = false;
  bool broken_ = false;
  bool pushedSinceNotify_ = false;
  posix::UniqueFd call_;
};

}  // namespace platform::vsock
