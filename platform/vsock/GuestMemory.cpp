/*
 * Maps the memory regions a front end hands over and turns addresses into host pointers. map
 * builds the list of mappings afresh, and both public lookups scan it through find, differing only
 * in the start address they compare with. A pointer from a lookup dangles once map, clear or the
 * destructor has unmapped its region.
 */
#include "platform/vsock/GuestMemory.h"

#include <sys/mman.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace platform::vsock {

GuestMemory::~GuestMemory() { clear(); }

void GuestMemory::clear() {
  for (const Mapping& m : mappings_) ::munmap(m.base, m.mappedLength);
  mappings_.clear();
}

void GuestMemory::map(const std::vector<MemoryRegion>& regions, std::vector<posix::UniqueFd> fds) {
  clear();
  if (regions.size() != fds.size()) throw std::invalid_argument("memory regions and descriptors differ in number");
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const MemoryRegion& r = regions[i];
    const std::uint64_t length = r.size + r.mmapOffset;
    if (r.size == 0 || length < r.size || r.guestAddress + r.size < r.guestAddress ||
        r.userAddress + r.size < r.userAddress) {
      clear();
      throw std::invalid_argument("memory region is empty or wraps around");
    }
    // The file is mapped from offset 0 because mmap wants a page-aligned offset and mmapOffset
    // need not be one; find adds it back. The mapping outlives the descriptors, which close when
    // fds is dropped.
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fds[i].get(), 0);
    if (base == MAP_FAILED) {
      const int error = errno;
      clear();
      throw std::system_error(error, std::generic_category(), "mmap of guest memory");
    }
    mappings_.push_back({r, static_cast<std::uint8_t*>(base), length});
  }
}

std::uint8_t* GuestMemory::find(std::uint64_t address, std::uint64_t length, bool guestAddress) const {
  for (const Mapping& m : mappings_) {
    const std::uint64_t start = guestAddress ? m.region.guestAddress : m.region.userAddress;
    if (address < start) continue;
    const std::uint64_t offset = address - start;
    // Subtracting avoids the overflow that offset + length could have: with size 0x1000 and offset
    // 0xF00, length 0x100 passes and 0x101 does not.
    if (offset >= m.region.size || length > m.region.size - offset) continue;
    return m.base + m.region.mmapOffset + offset;
  }
  return nullptr;
}

std::uint8_t* GuestMemory::fromGuest(std::uint64_t address, std::uint64_t length) const {
  return find(address, length, true);
}

std::uint8_t* GuestMemory::fromFrontEnd(std::uint64_t address, std::uint64_t length) const {
  return find(address, length, false);
}

}  // namespace platform::vsock
