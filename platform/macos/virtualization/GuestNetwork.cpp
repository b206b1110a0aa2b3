/*
 * Builds and tears down a private link between the host and one guest by running ip commands.
 * Construction clears abandoned namespaces, makes a new one, picks a free /30 and a random
 * interface name, then creates the pair and sets up each end. The order matters, since each
 * command relies on devices made by the ones before it. Any standard exception on the way undoes
 * what exists and surfaces as a VZError.
 */
#include "platform/macos/virtualization/GuestNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <random>
#include <set>

#include "platform/posix/ProgramRun.h"
#include "platform/macos/virtualization/VZBridgedNetworkInterface.h"
#include "platform/macos/virtualization/VZError.h"

namespace platform::macos {

namespace {

constexpr const char* kNamespacePrefix = "nvk-vm-";  // followed by the host's pid
constexpr std::uint32_t kGuestNetwork = (10u << 24) | (213u << 16);  // 10.213.0.0/16, in /30s

// The /30 blocks of 10.213.0.0/16 that some interface of the host already uses.
std::set<std::uint32_t> usedBlocks() {
  // When the interfaces cannot be listed the set stays empty, and no block counts as taken.
  std::set<std::uint32_t> used;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return used;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    if ((address & 0xFFFF0000u) == kGuestNetwork) used.insert(address & ~3u);
  }
  ::freeifaddrs(list);
  return used;
}

std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

GuestNetwork::GuestNetwork(const VZMACAddress& guestMACAddress, Link link) {
  try {
    posix::removeAbandonedNamespaces(kNamespacePrefix);
    namespace_ = std::make_unique<posix::NetworkNamespace>(posix::NetworkNamespace::uniqueName(kNamespacePrefix));
    std::random_device entropy;
    const std::set<std::uint32_t> used = usedBlocks();
    std::uint32_t block = 0;
    for (int attempt = 0; attempt < 64 && (block == 0 || used.count(block)); ++attempt) {
      block = kGuestNetwork | ((entropy() % 16383u + 1u) << 2);
    }
    // Eight hex digits and the terminating null. Linux allows 15 characters in an interface name,
    // so the prefix may take up to 7.
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", entropy());
    hostInterface_ = std::string(kGuestLinkPrefix) + suffix;
    hostAddress_ = dotted(block + 1);
    guestAddress_ = dotted(block + 2);

    if (link == Link::veth) {
      // The peer is created directly in the namespace with its final name and MAC, so an "eth0"
      // never appears on the host.
      posix::runProgramChecked({"ip", "link", "add", hostInterface_, "type", "veth", "peer", "name", "eth0",
                                "address", guestMACAddress.string(), "netns", namespace_->name()});
    } else {
      posix::runProgramChecked({"ip", "link", "add", hostInterface_, "type", "veth", "peer", "name", "uplink",
                                "netns", namespace_->name()});
    }
    posix::runProgramChecked({"ip", "address", "add", hostAddress_ + "/30", "dev", hostInterface_});
    posix::runProgramChecked({"ip", "link", "set", hostInterface_, "up"});
    if (link == Link::veth) {
      namespace_->ip({"address", "add", guestAddress_ + "/30", "dev", "eth0"});
      namespace_->ip({"link", "set", "eth0", "up"});
      // Must come last: the kernel accepts the gateway only once eth0 is up with an address in the
      // same /30.
      namespace_->ip({"route", "add", "default", "via", hostAddress_});
    } else {
      namespace_->ip({"link", "add", "br0", "type", "bridge"});
      namespace_->ip({"tuntap", "add", "dev", kTapInterface, "mode", "tap"});
      // Joins the pair's end and the tap device into one segment. Neither gets an address here,
      // because the guest configures its own NIC.
      for (const char* port : {"uplink", kTapInterface}) {
        namespace_->ip({"link", "set", port, "master", "br0"});
        namespace_->ip({"link", "set", port, "up"});
      }
      namespace_->ip({"link", "set", "br0", "up"});
    }
  } catch (const std::exception& failure) {
    // The destructor does not run after a throwing constructor, so cleanup happens here. The name
    // is empty until it is chosen, and before that there is no link to delete.
    if (!hostInterface_.empty()) posix::runProgram({"ip", "link", "delete", hostInterface_});
    namespace_.reset();
    throw VZError(VZError::Code::startFailed,
                  std::string("The virtual machine's network could not be set up: ") + failure.what());
  }
}

GuestNetwork::~GuestNetwork() {
  namespace_.reset();  // its processes end first; the guest end goes with the namespace
  try {
    // Deleting one end of a veth pair deletes the other, so the host end may already have gone
    // with the namespace.
    if (posix::interfaceExists(hostInterface_)) posix::runProgram({"ip", "link", "delete", hostInterface_});
  } catch (...) {
    // Nothing more can be done from a destructor.
  }
}

// Each argument stays a separate element, so nothing needs shell quoting: {"ls", "-l"} becomes ip
// netns exec, the namespace's name, ls, -l.
std::vector<std::string> GuestNetwork::commandInside(const std::vector<std::string>& argv) const {
  std::vector<std::string> command{"ip", "netns", "exec", namespace_->name()};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace platform::macos
