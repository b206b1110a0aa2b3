/*
 * Lists the host's Ethernet links from a netlink query, unless an override has been set, which
 * then replaces the list whole.
 */
#include "platform/macos/virtualization/VZBridgedNetworkInterface.h"

#include <linux/if.h>
#include <linux/if_arp.h>

#include <mutex>
#include <system_error>

#include "platform/macos/systemconfiguration/RouteNetlink.h"

namespace platform::macos {

namespace {

std::mutex overrideMutex;
std::optional<std::vector<VZBridgedNetworkInterface>> overridden;  // Protected by overrideMutex

}  // namespace

void VZBridgedNetworkInterface::overrideNetworkInterfaces(std::optional<std::vector<VZBridgedNetworkInterface>> interfaces) {
  std::lock_guard lock(overrideMutex);
  overridden = std::move(interfaces);
}

std::vector<VZBridgedNetworkInterface> VZBridgedNetworkInterface::networkInterfaces() {
  {
    std::lock_guard lock(overrideMutex);
    // An override with an empty list still counts and returns no interfaces. The lock ends with
    // this block, so it is not held during the netlink query.
    if (overridden) return *overridden;
  }
  std::vector<NetlinkLink> links;
  try {
    links = RouteNetlinkQuery().links();
  } catch (const std::system_error&) {
    return {};
  }
  std::vector<VZBridgedNetworkInterface> interfaces;
  for (NetlinkLink& link : links) {
    if (link.hardwareType != ARPHRD_ETHER || (link.flags & IFF_LOOPBACK)) continue;
    if (link.name.starts_with(kGuestLinkPrefix)) continue;
    std::optional<std::string> displayName;
    // An empty alias means no display name. Moving out of the links is fine, as the vector is
    // local and not read again.
    if (!link.alias.empty()) displayName = std::move(link.alias);
    interfaces.emplace_back(std::move(link.name), std::move(displayName));
  }
  return interfaces;
}

}  // namespace platform::macos
