#pragma once
// Which interfaces are connected: up, running, not loopback, and with an active link as the
// dynamic store reports it (a missing or unreadable link state counts as active).

#include <set>
#include <string>

#include "platform/macos/systemconfiguration/SCDynamicStore.h"

namespace norvo::vm {

// Whether the link of interface `name` is active in `store`: the boolean kSCPropNetLinkActive
// of "State:/Network/Interface/<name>/Link", and true when that value is missing or malformed.
// Safe on any thread.
bool isInterfaceLinkActive(const std::string& name, const platform::macos::SCDynamicStore& store);

// The BSD names of the connected interfaces (empty when the interface list cannot be read).
// Every up, running, non-loopback interface counts when no store object can be made. Runs on
// the VM queue.
std::set<std::string> connectedInterfaceIdentifiers();

}  // namespace norvo::vm
