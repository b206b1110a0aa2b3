#pragma once
// The guest's own network, for a machine run as root: a network namespace with a veth pair.
// The host end (named kGuestLinkPrefix + 8 hex digits) stays in the host's namespace with one
// address of a private /30 (10.213.x.y); the guest has the other, so the host reaches the guest
// at the address the guest reports. Nothing is bridged onto a real network. The guest's link:
//   veth  the namespace's end of the pair ("eth0") carries the machine's MAC address and the
//         guest's address, with a default route to the host end (a guest that is a process);
//   tap   a tap device ("tap0") for an emulator, bridged in the namespace with the pair's end;
//         the emulated NIC carries the MAC, and the guest sets its address itself.
//
// Thread safety: used by one thread at a time (the machine's queue).

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/NetworkNamespace.h"
#include "platform/macos/virtualization/VZMACAddress.h"

namespace platform::macos {

class GuestNetwork {
 public:
  // Builds the namespace and the link, after removing those of host processes that died
  // without removing their own. Throws VZError (startFailed) with the reason; whatever
  // was made before the failure is removed again.
  enum class Link { veth, tap };
  static constexpr const char* kTapInterface = "tap0";

  explicit GuestNetwork(const VZMACAddress& guestMACAddress, Link link = Link::veth);
  // Ends every process left in the namespace, then removes the host end and the namespace.
  ~GuestNetwork();
  GuestNetwork(const GuestNetwork&) = delete;
  GuestNetwork& operator=(const GuestNetwork&) = delete;

  const std::string& namespaceName() const { return namespace_->name(); }
  const std::string& hostInterface() const { return hostInterface_; }
  const std::string& guestAddress() const { return guestAddress_; }
  const std::string& hostAddress() const { return hostAddress_; }

  // `argv` run inside the namespace: the same process, after `ip netns exec` joined it.
  std::vector<std::string> commandInside(const std::vector<std::string>& argv) const;

 private:
  std::unique_ptr<posix::NetworkNamespace> namespace_;
  std::string hostInterface_;
  std::string guestAddress_;
  std::string hostAddress_;
};

}  // namespace platform::macos
