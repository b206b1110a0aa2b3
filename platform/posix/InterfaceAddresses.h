#pragma once
// The system's interface list as getifaddrs gives it (one entry per address, so an interface
// with several addresses appears several times), reduced to what callers read: name and flags.
// Tests may put a fixed list in place of the system's.
//
// Thread safety: safe for concurrent use; the list reflects the calling thread's namespace.

#include <optional>
#include <string>
#include <vector>

namespace platform::posix {

struct InterfaceAddressEntry {
  std::string name;
  unsigned flags = 0;  // IFF_* flags
};

// The entries in the system's order; nothing when getifaddrs fails.
std::optional<std::vector<InterfaceAddressEntry>> copyInterfaceAddresses();

// Replaces the system's list for the lifetime of this object (nothing: getifaddrs fails).
class ScopedInterfaceAddresses {
 public:
  explicit ScopedInterfaceAddresses(std::optional<std::vector<InterfaceAddressEntry>> entries);
  ~ScopedInterfaceAddresses();
  ScopedInterfaceAddresses(const ScopedInterfaceAddresses&) = delete;
  ScopedInterfaceAddresses& operator=(const ScopedInterfaceAddresses&) = delete;
};

}  // namespace platform::posix
