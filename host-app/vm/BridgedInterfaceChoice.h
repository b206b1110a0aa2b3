#pragma once
// Choosing the host interface the virtual machine's bridged network device attaches to, and
// making that device with the machine's lasting MAC address. Runs on the VM queue.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/macos/logging/Logger.h"
#include "platform/macos/virtualization/VZNetworkDevice.h"
#include "host-app/vm/PreferencesClient.h"

namespace norvo::vm {

using platform::macos::VZBridgedNetworkInterface;

// The interface named `id` in `interfaces`, or null.
const VZBridgedNetworkInterface* findInterface(const std::vector<VZBridgedNetworkInterface>& interfaces,
                                               const std::string& id);

// The first interface (in list order) whose name is in `connected`, else the first one; null
// only when `interfaces` is empty.
const VZBridgedNetworkInterface* firstConnectedOrFirst(const std::vector<VZBridgedNetworkInterface>& interfaces,
                                                       const std::set<std::string>& connected);

struct NetworkDeviceChoice {
  std::shared_ptr<platform::macos::VZVirtioNetworkDeviceConfiguration> device;
  std::string interfaceId;  // the chosen interface's BSD name
};

// The network device for a new machine: bridged to the stored choice when it exists, else to
// the first connected interface (else the first), which clears the explicit-selection flag and
// is not stored; with the stored MAC address, or a new locally administered one that is stored.
// Throws NorvoVMError noSuitableNetworkInterface when the host has no bridgeable interface.
NetworkDeviceChoice makeNetworkDevice(const PreferencesClient& preferences,
                                      const platform::macos::Logger& logger);

}  // namespace norvo::vm
