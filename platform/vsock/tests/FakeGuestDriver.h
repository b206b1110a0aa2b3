#pragma once
// The guest's side of the vsock queues, for tests without an emulator: guest memory in a memfd,
// a receive and a transmit ring laid out in it, and the driver's operations on them (post
// receive buffers, send packets, read what the device returned). Guest-physical and front-end
// addresses are the same here.
//
// Thread safety: one thread (the test's).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vsock/GuestMemory.h"
#include "platform/vsock/SplitVirtqueue.h"
#include "platform/vsock/VsockPacket.h"

namespace platform::vsock::testing {

struct Packet {
  VsockHeader header;
  std::string payload;
};

// One descriptor as the driver writes it.
struct RawDescriptor {
  std::uint64_t address;
  std::uint32_t length;
  std::uint16_t flags;
  std::uint16_t next;
};

class FakeGuestDriver {
 public:
  static constexpr std::uint64_t kBase = 0x100000;
  static constexpr std::uint64_t kSize = 4 << 20;
  static constexpr std::uint16_t kRingSize = 64;
  static constexpr std::uint16_t kNext = 1;
  static constexpr std::uint16_t kWrite = 2;
  static constexpr std::uint16_t kIndirect = 4;

  FakeGuestDriver() {
    const int fd = ::memfd_create("guest", MFD_CLOEXEC);
    (void)::ftruncate(fd, kSize);
    bytes_ = static_cast<std::uint8_t*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    std::vector<posix::UniqueFd> fds;
    fds.emplace_back(fd);
    memory.map({{kBase, kSize, kBase, 0}}, std::move(fds));
    setUp(rx, rxRing_, 0);
    setUp(tx, txRing_, 0x10000);
  }
  ~FakeGuestDriver() { ::munmap(bytes_, kSize); }

  // Posts `count` receive buffers of `size` bytes each (fewer when the ring would overflow).
  void postReceiveBuffers(int count, std::uint32_t size) {
    const int outstanding = static_cast<std::uint16_t>(rxRing_.availIdx - load16(rxRing_.used + 2));
    count = std::min(count, kRingSize - outstanding);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t at = allocate(size);
      const std::uint16_t head = rxRing_.nextDescriptor();
      writeDescriptor(rxRing_, head, {at, size, kWrite, 0});
      makeAvailable(rxRing_, head);
    }
  }

  // Sends a packet as two descriptors, header then payload.
  void send(VsockHeader h, const std::string& payload = {}) {
    h.len = static_cast<std::uint32_t>(payload.size());
    sendWithLength(h, payload);
  }
  // Sends a packet whose header's len is left as given.
  void sendWithLength(const VsockHeader& h, const std::string& payload) {
    const std::uint64_t headerAt = allocate(VsockHeader::kSize);
    h.serialize(std::span(bytes_ + (headerAt - kBase), VsockHeader::kSize));
    std::vector<RawDescriptor> chain{{headerAt, static_cast<std::uint32_t>(VsockHeader::kSize), 0, 0}};
    if (!payload.empty()) {
      const std::uint64_t at = allocate(payload.size());
      std::memcpy(bytes_ + (at - kBase), payload.data(), payload.size());
      chain.push_back({at, static_cast<std::uint32_t>(payload.size()), 0, 0});
    }
    sendChain(chain);
  }
  // Puts `chain` in consecutive descriptors (linking them unless `link` is false) and makes it
  // available on the transmit queue.
  void sendChain(std::vector<RawDescriptor> chain, bool link = true) {
    const std::uint16_t head = txRing_.next;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const std::uint16_t index = txRing_.nextDescriptor();
      if (link && i + 1 < chain.size()) {
        chain[i].flags |= kNext;
        chain[i].next = static_cast<std::uint16_t>((index + 1) % kRingSize);
      }
      writeDescriptor(txRing_, index, chain[i]);
    }
    makeAvailable(txRing_, head);
  }
  // Writes `text` into fresh guest memory and returns its address.
  std::uint64_t place(const std::string& text) {
    const std::uint64_t at = allocate(text.size());
    std::memcpy(bytes_ + (at - kBase), text.data(), text.size());
    return at;
  }
  // Sets the transmit ring's available index as a wild guest might.
  void setTransmitAvailableIndex(std::uint16_t index) { store16(txRing_.avail + 2, index); }

  // The packets the device has put in receive buffers since the last call.
  std::vector<Packet> received() {
    std::vector<Packet> packets;
    const std::uint16_t usedIdx = load16(rxRing_.used + 2);
    for (; rxRing_.seenUsed != usedIdx; ++rxRing_.seenUsed) {
      const std::uint64_t element = rxRing_.used + 4 + 8 * (rxRing_.seenUsed % kRingSize);
      std::uint32_t id, written;
      std::memcpy(&id, at(element), 4);
      std::memcpy(&written, at(element + 4), 4);
      RawDescriptor d;
      std::memcpy(&d, at(rxRing_.desc + 16 * id), 16);
      if (written < VsockHeader::kSize) continue;
      Packet p{*VsockHeader::parse(std::span(at(d.address), written)), {}};
      p.payload.assign(reinterpret_cast<const char*>(at(d.address)) + VsockHeader::kSize, written - VsockHeader::kSize);
      packets.push_back(std::move(p));
    }
    return packets;
  }
  // How many transmit chains the device has returned.
  std::uint16_t transmitUsed() const { return load16(txRing_.used + 2); }

  GuestMemory memory;
  SplitVirtqueue rx;
  SplitVirtqueue tx;

 private:
  struct Ring {
    std::uint64_t desc, avail, used;
    std::uint16_t next = 0;      // next free descriptor (used round-robin)
    std::uint16_t availIdx = 0;
    std::uint16_t seenUsed = 0;
    std::uint16_t nextDescriptor() { return next++ % kRingSize; }
  };

  void setUp(SplitVirtqueue& queue, Ring& ring, std::uint64_t offset) {
    ring.desc = kBase + offset;
    ring.avail = ring.desc + 16 * kRingSize;
    ring.used = ring.desc + 0x1000 + 16 * kRingSize;
    queue.setSize(kRingSize);
    queue.setAddresses(memory, {ring.desc, ring.avail, ring.used});
    queue.setEnabled(true);
  }
  std::uint8_t* at(std::uint64_t address) const { return bytes_ + (address - kBase); }
  std::uint16_t load16(std::uint64_t address) const {
    return __atomic_load_n(reinterpret_cast<std::uint16_t*>(at(address)), __ATOMIC_ACQUIRE);
  }
  void store16(std::uint64_t address, std::uint16_t value) {
    __atomic_store_n(reinterpret_cast<std::uint16_t*>(at(address)), value, __ATOMIC_RELEASE);
  }
  void writeDescriptor(Ring& ring, std::uint16_t index, const RawDescriptor& d) {
    std::memcpy(at(ring.desc + 16 * index), &d, 16);
  }
  void makeAvailable(Ring& ring, std::uint16_t head) {
    store16(ring.avail + 4 + 2 * (ring.availIdx % kRingSize), head);
    store16(ring.avail + 2, ++ring.availIdx);
  }
  // Buffers come from the upper half of memory, wrapping round (tests use far less than that).
  std::uint64_t allocate(std::size_t size) {
    if (nextBuffer_ + size > kSize) nextBuffer_ = kSize / 2;
    const std::uint64_t address = kBase + nextBuffer_;
    nextBuffer_ += (size + 15) & ~std::size_t{15};
    return address;
  }

  std::uint8_t* bytes_ = nullptr;
  Ring rxRing_;
  Ring txRing_;
  std::size_t nextBuffer_ = kSize / 2;
};

}  // namespace platform::vsock::testing
