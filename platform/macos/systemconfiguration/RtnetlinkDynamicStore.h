#pragma once
// The live dynamic-store backend: reads interface state from the kernel over rtnetlink and turns
// the kernel's link and address notifications into changed keys.
//
// Keys it answers: "State:/Network/Interface/<name>/Link", a dictionary whose entry
// kSCPropNetLinkActive is true while the interface has a carrier (IFF_LOWER_UP).
// Keys it reports as changed: that key for link changes, "State:/Network/Interface" when an
// interface appears or goes, "State:/Network/Interface/<name>/IPv4" (or IPv6) and
// "State:/Network/Global/IPv4" (or IPv6) for address changes.
//
// Thread safety: safe for concurrent use. The object stays bound to the network namespace of the
// thread that made it.

#include <memory>

#include "platform/macos/systemconfiguration/DynamicStoreBackend.h"
#include "platform/macos/systemconfiguration/RouteNetlink.h"

namespace platform::macos {

class RtnetlinkDynamicStore final : public DynamicStoreBackend {
 public:
  // Binds to the calling thread's network namespace. Throws std::system_error when rtnetlink
  // cannot be opened.
  RtnetlinkDynamicStore();
  ~RtnetlinkDynamicStore() override;

  std::optional<DynamicStoreValue> copyValue(const std::string& key) override;
  std::unique_ptr<DynamicStoreWatch> watch(ChangeHandler handler) override;

 private:
  class Watch;

  RouteNetlinkQuery query_;
  int namespaceFd_ = -1;  // the network namespace the watches listen in
};

}  // namespace platform::macos
