#pragma once
// The guest's memory as the vhost-user front end shares it: regions of memfd-backed memory,
// mapped here, addressed both by guest-physical address (descriptors) and by the front end's own
// virtual address (ring locations). Every translation checks the whole range against one region,
// so a guest-supplied address can never reach outside the shared memory.
//
// Thread safety: one thread at a time (the backend's event loop).

#include <cstdint>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace platform::vsock {

struct MemoryRegion {
  std::uint64_t guestAddress = 0;
  std::uint64_t size = 0;
  std::uint64_t userAddress = 0;  // where the front end has it mapped
  std::uint64_t mmapOffset = 0;   // where the region starts in its file
};

class GuestMemory {
 public:
  GuestMemory() = default;
  ~GuestMemory();
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // Replaces the mapping with `regions`, region i backed by fds[i] (shared, read-write). Throws
  // std::system_error when a region cannot be mapped and std::invalid_argument when the counts
  // differ or a region is empty or wraps; on a throw the memory is empty.
  void map(const std::vector<MemoryRegion>& regions, std::vector<posix::UniqueFd> fds);
  void clear();
  bool empty() const { return mappings_.empty(); }

  // The host address of [address, address + length) when it lies wholly inside one region,
  // else nullptr.
  std::uint8_t* fromGuest(std::uint64_t address, std::uint64_t length) const;
  std::uint8_t* fromFrontEnd(std::uint64_t address, std::uint64_t length) const;

 private:
  struct Mapping {
    MemoryRegion region;
    std::uint8_t* base = nullptr;  // start of the mmap (the region is at base + mmapOffset)
    std::uint64_t mappedLength = 0;
  };
  std::uint8_t* find(std::uint64_t address, std::uint64_t length, bool guestAddress) const;

  std::vector<Mapping> mappings_;
};

}  // namespace platform::vsock
