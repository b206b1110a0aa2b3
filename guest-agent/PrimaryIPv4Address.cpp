/*
 * Walks the system's interface list and returns the first usable IPv4 address as text.
 */
#include "guest-agent/PrimaryIPv4Address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace guest_agent {

std::optional<std::string> firstQualifyingIPv4Address(const ifaddrs* interfaces) {
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must precede the family
    // test.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // One comparison checks both flags: an up loopback keeps both bits and differs from IFF_UP.
    if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (address.s_addr == INADDR_ANY) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
    return std::string(text);
  }
  return std::nullopt;
}

std::optional<std::string> primaryIPv4Address() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return std::nullopt;
  std::optional<std::string> address = firstQualifyingIPv4Address(interfaces);
  // The address is already a string copy, so the list can go.
  freeifaddrs(interfaces);
  return address;
}

}  // namespace guest_agent
