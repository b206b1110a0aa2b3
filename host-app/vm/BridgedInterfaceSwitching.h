#pragma once
// Listing the bridgeable interfaces and moving the running machine's bridge to another one.
// NorvoVM's refreshNetworkInterfaces and selectNetworkInterface are these, on its own state.
// Runs on the VM queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/logging/Logger.h"
#include "platform/macos/virtualization/VZNetworkDevice.h"
#include "host-app/vm/NetworkInterface.h"
#include "host-app/vm/PreferencesClient.h"

namespace norvo::vm {

// The parts of a virtual machine that switching reads and writes.
struct BridgeState {
  std::vector<std::shared_ptr<platform::macos::VZNetworkDevice>> networkDevices;  // the machine's
  std::optional<std::string>& selectedNetworkInterfaceId;
  const PreferencesClient& preferences;
  const platform::macos::Logger& logger;
};

struct InterfaceListing {
  std::vector<NetworkInterface> interfaces;  // in the system's order
  std::optional<std::string> selectedId;     // the interface in use, if any
};

// Lists the interfaces and keeps the bridge on one of them: the one in use if it still exists,
// else the stored choice, else the first connected one (which clears the explicit-selection
// flag). With no interface at all, clears the id in use and the stored choice.
InterfaceListing refreshNetworkInterfaces(BridgeState state);

// Re-attaches the bridge to interface `id` (even when it is already in use), remembers it and
// stores it. An unknown id or a machine without network device logs one error and changes nothing.
void selectNetworkInterface(BridgeState state, const std::string& id);

// Moves the bridge to `interface` unless it is already there; in both cases the id in use and
// the stored choice end up naming it. Logs one error when the machine has no network device.
void applyNetworkInterface(BridgeState state, const platform::macos::VZBridgedNetworkInterface& interface);

}  // namespace norvo::vm
