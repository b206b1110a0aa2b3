/*
 * Supplies the interface list from getifaddrs or, while a ScopedInterfaceAddresses object lives,
 * from a replacement held in one mutex-guarded static that its constructor fills and its
 * destructor clears.
 */
#include "platform/posix/InterfaceAddresses.h"

#include <ifaddrs.h>

#include <mutex>

namespace platform::posix {

namespace {

struct Override {
  std::mutex mutex;
  // Kept apart from `entries`, because an override without entries has a meaning of its own: it
  // plays a failing getifaddrs.
  bool active = false;                                         // Protected by mutex
  std::optional<std::vector<InterfaceAddressEntry>> entries;   // Protected by mutex
};

Override& override() {
  static Override state;
  return state;
}

}  // namespace

std::optional<std::vector<InterfaceAddressEntry>> copyInterfaceAddresses() {
  {
    Override& state = override();
    std::lock_guard lock(state.mutex);
    if (state.active) return state.entries;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddressEntry> entries;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    entries.push_back({entry->ifa_name ? entry->ifa_name : "", entry->ifa_flags});
  }
  ::freeifaddrs(list);
  return entries;
}

ScopedInterfaceAddresses::ScopedInterfaceAddresses(std::optional<std::vector<InterfaceAddressEntry>> entries) {
  Override& state = override();
  std::lock_guard lock(state.mutex);
  state.active = true;
  state.entries = std::move(entries);
}

// Goes back to the system's list, not to an earlier replacement, so these objects are not meant to
// overlap.
ScopedInterfaceAddresses::~ScopedInterfaceAddresses() {
  Override& state = override();
  std::lock_guard lock(state.mutex);
  state.active = false;
  state.entries.reset();
}

}  // namespace platform::posix
