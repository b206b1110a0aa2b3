#pragma once
// The guest's own network, for a machine run as root: a network namespace with a veth pair.
// The guest end ("eth0", inside the namespace) carries the machine's MAC address and a private
// address (10.213.x.y/30, with a default route to the host end); the host end (named
// kGuestLinkPrefix + 8 hex digits) stays in the host's namespace with the other address of the
// /30, so the host reaches the guest at the address the guest reports. Nothing is bridged onto a
// real network.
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
  explicit GuestNetwork(const VZMACAddress& guestMACAddress);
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
