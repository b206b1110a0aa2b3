/*
 * Filters interfaces twice: first by their kernel flags, then by the link state in the dynamic
 * store. Missing information counts in an interface's favour.
 */
#include "host-app/vm/ConnectedInterfaces.h"

#include <net/if.h>

#include "platform/posix/InterfaceAddresses.h"

namespace norvo::vm {

using platform::macos::DynamicStoreValue;

bool isInterfaceLinkActive(const std::string& name, const platform::macos::SCDynamicStore& store) {
  const std::optional<DynamicStoreValue> link = store.copyValue("State:/Network/Interface/" + name + "/Link");
  if (!link) return true;
  const DynamicStoreValue* active = link->find(platform::macos::kSCPropNetLinkActive);
  if (!active) return true;
  // Null when the value holds something other than a boolean.
  const bool* flag = std::get_if<bool>(&active->value);
  return flag ? *flag : true;
}

std::set<std::string> connectedInterfaceIdentifiers() {
  std::set<std::string> connected;
  const auto entries = platform::posix::copyInterfaceAddresses();
  if (!entries || entries->empty()) return connected;
  const auto store = platform::macos::SCDynamicStore::create("connectedInterfaceIdentifiers");
  constexpr unsigned mask = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;
  for (const auto& entry : *entries) {
    // Compares all three bits at once: up and running must be set and loopback clear, so a running
    // loopback interface fails on its extra bit. Names repeated in the list collapse in the set.
    if ((entry.flags & mask) != (IFF_UP | IFF_RUNNING)) continue;
    if (!store || isInterfaceLinkActive(entry.name, *store)) connected.insert(entry.name);
  }
  return connected;
}

}  // namespace norvo::vm
