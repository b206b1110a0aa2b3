/*
 * Takes descriptor chains from the available ring and hands them back through the used ring. A
 * size must be set before setAddresses, which turns the ring addresses into pointers; pop then
 * copies and checks a chain, push records it as used, and notify signals the guest once for a
 * batch of pushes. Both ring positions are free-running 16-bit counters, reduced modulo the size
 * only to pick a slot.
 */
#include "platform/vsock/SplitVirtqueue.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform::vsock {

namespace {

constexpr std::uint16_t kDescNext = 1;
constexpr std::uint16_t kDescWrite = 2;
constexpr std::uint16_t kDescIndirect = 4;
constexpr std::uint16_t kAvailNoInterrupt = 1;

struct Descriptor {
  std::uint64_t address;
  std::uint32_t length;
  std::uint16_t flags;
  std::uint16_t next;
};
static_assert(sizeof(Descriptor) == 16);

// The guest writes these rings concurrently: read each shared field exactly once.
std::uint16_t loadShared16(const std::uint8_t* p) {
  // Acquire ordering makes what the guest wrote before publishing an index visible once that index
  // has been read here.
  return __atomic_load_n(reinterpret_cast<const std::uint16_t*>(p), __ATOMIC_ACQUIRE);
}

}  // namespace

std::uint64_t DescriptorChain::readableBytes() const {
  std::uint64_t n = 0;
  for (const auto& b : readable) n += b.size();
  return n;
}

std::uint64_t DescriptorChain::writableBytes() const {
  std::uint64_t n = 0;
  for (const auto& b : writable) n += b.size();
  return n;
}

bool SplitVirtqueue::setSize(std::uint32_t size) {
  // A power of two divides 65536, so slot numbers stay continuous when the 16-bit counters wrap.
  // The mask test gives 8 & 7 = 0 but 6 & 5 = 4.
  if (size == 0 || size > kMaxSize || (size & (size - 1)) != 0) return false;
  size_ = size;
  return true;
}

bool SplitVirtqueue::setAddresses(const GuestMemory& memory, const RingAddresses& a) {
  detach();
  addresses_ = a;
  if (size_ == 0 || a.descriptors % 16 || a.available % 2 || a.used % 4) return false;
  // For size 256 the three ranges are 4096, 518 and 2054 bytes; the 6 covers flags, index and a
  // trailing 16-bit field.
  std::uint8_t* desc = memory.fromFrontEnd(a.descriptors, 16ull * size_);
  std::uint8_t* avail = memory.fromFrontEnd(a.available, 6ull + 2ull * size_);
  std::uint8_t* used = memory.fromFrontEnd(a.used, 6ull + 8ull * size_);
  if (!desc || !avail || !used) return false;
  memory_ = &memory;
  desc_ = desc;
  avail_ = avail;
  used_ = used;
  nextUsed_ = nextAvailable_;
  broken_ = false;
  return true;
}

bool SplitVirtqueue::relocate(const GuestMemory& memory) {
  if (!addresses_) return false;
  // setAddresses sets nextUsed_ to nextAvailable_, which does not hold while popped chains are
  // still to be pushed, so the old value is put back.
  const std::uint16_t used = nextUsed_;
  const bool found = setAddresses(memory, *addresses_);
  nextUsed_ = used;
  return found;
}

void SplitVirtqueue::detach() {
  memory_ = nullptr;
  desc_ = avail_ = used_ = nullptr;
}

std::uint16_t SplitVirtqueue::availableIndex() const { return loadShared16(avail_ + 2); }

bool SplitVirtqueue::hasAvailable() const { return ready() && availableIndex() != nextAvailable_; }

std::optional<DescriptorChain> SplitVirtqueue::pop() {
  while (ready()) {
    const std::uint16_t availIdx = availableIndex();
    if (availIdx == nextAvailable_) return std::nullopt;
    // The cast keeps the distance right across the wrap: index 2 against 65535 gives 3.
    if (static_cast<std::uint16_t>(availIdx - nextAvailable_) > size_) {
      broken_ = true;  // the guest claims more entries than the ring holds
      return std::nullopt;
    }
    const std::uint16_t head = loadShared16(avail_ + 4 + 2 * (nextAvailable_ % size_));
    ++nextAvailable_;
    if (head >= size_) {
      broken_ = true;  // cannot even be returned
      return std::nullopt;
    }
    if (std::optional<DescriptorChain> chain = readChain(head)) return chain;
    push(head, 0);
  }
  return std::nullopt;
}

std::optional<DescriptorChain> SplitVirtqueue::readChain(std::uint16_t head) const {
  DescriptorChain chain;
  chain.head = head;
  std::uint16_t index = head;
  for (std::uint32_t count = 0;; ++count) {
    if (count >= size_ || index >= size_) return std::nullopt;  // a loop or a wild index
    Descriptor d;
    // Checks and use work on one private copy, so a guest rewriting the descriptor meanwhile
    // cannot change a value already checked.
    std::memcpy(&d, desc_ + 16u * index, sizeof d);
    if (d.flags & kDescIndirect) return std::nullopt;  // not offered
    std::uint8_t* data = d.length ? memory_->fromGuest(d.address, d.length) : nullptr;
    if (d.length && !data) return std::nullopt;
    if (d.flags & kDescWrite) {
      chain.writable.emplace_back(data, d.length);
    } else {
      if (!chain.writable.empty()) return std::nullopt;  // readable after writable
      chain.readable.emplace_back(data, d.length);
    }
    if (!(d.flags & kDescNext)) return chain;
    index = d.next;
  }
}

void SplitVirtqueue::push(std::uint16_t head, std::uint32_t written) {
  if (!used_) return;
  std::uint8_t* element = used_ + 4 + 8 * (nextUsed_ % size_);
  const std::uint32_t id = head;
  std::memcpy(element, &id, 4);
  std::memcpy(element + 4, &written, 4);
  ++nextUsed_;
  // The release store follows the writing of the element, so a guest that sees the new index also
  // finds the element filled in.
  __atomic_store_n(reinterpret_cast<std::uint16_t*>(used_ + 2), nextUsed_, __ATOMIC_RELEASE);
  pushedSinceNotify_ = true;
}

void SplitVirtqueue::notify() {
  if (!pushedSinceNotify_ || !avail_) return;
  pushedSinceNotify_ = false;
  // The full fence keeps the read of the guest's flag from overtaking the store of the used index;
  // otherwise the guest could re-enable interrupts, miss the new entry and get no signal.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (loadShared16(avail_) & kAvailNoInterrupt) return;
  if (!call_.valid()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(call_.get(), &one, sizeof one);
}

}  // namespace platform::vsock
