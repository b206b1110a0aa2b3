/*
 * Keeps three things in step when the bridge moves: the device's attachment, the id in use and the
 * stored choice. A refresh works down a list of candidates and hands its pick to
 * applyNetworkInterface, which re-attaches only on a real change; an explicit selection always
 * re-attaches. BridgeState is passed by value, but its id is a reference, so writes reach the
 * owner.
 */
#include "host-app/vm/BridgedInterfaceSwitching.h"

#include "host-app/vm/BridgedInterfaceChoice.h"
#include "host-app/vm/ConnectedInterfaces.h"

namespace norvo::vm {

using platform::macos::VZBridgedNetworkDeviceAttachment;

namespace {

// Requires at least one network device, which both callers check first. Only the first device is
// moved.
void attach(BridgeState& state, const VZBridgedNetworkInterface& interface) {
  state.networkDevices.front()->setAttachment(std::make_shared<VZBridgedNetworkDeviceAttachment>(interface));
  state.selectedNetworkInterfaceId = interface.identifier();
  state.preferences.setSelectedNetworkInterface(interface.identifier());
  state.logger.info("Network interface changed to: %{public}s", interface.identifier());
}

}  // namespace

InterfaceListing refreshNetworkInterfaces(BridgeState state) {
  const std::vector<VZBridgedNetworkInterface> interfaces = VZBridgedNetworkInterface::networkInterfaces();
  InterfaceListing listing;
  for (const auto& interface : interfaces) listing.interfaces.push_back(NetworkInterface::from(interface));
  if (interfaces.empty()) {
    state.selectedNetworkInterfaceId.reset();
    state.preferences.setSelectedNetworkInterface(std::nullopt);
    return listing;
  }
  // The id in use wins over a differing stored choice, and neither the bridge nor the preferences
  // are touched, so a routine refresh does not disturb the network.
  if (state.selectedNetworkInterfaceId && findInterface(interfaces, *state.selectedNetworkInterfaceId)) {
    listing.selectedId = state.selectedNetworkInterfaceId;
    return listing;
  }
  const std::optional<std::string> stored = state.preferences.getSelectedNetworkInterface();
  if (const VZBridgedNetworkInterface* choice = stored ? findInterface(interfaces, *stored) : nullptr) {
    applyNetworkInterface(state, *choice);
    listing.selectedId = choice->identifier();
    return listing;
  }
  // Cannot be null, because the empty list has already returned above.
  const VZBridgedNetworkInterface* automatic = firstConnectedOrFirst(interfaces, connectedInterfaceIdentifiers());
  applyNetworkInterface(state, *automatic);
  // applyNetworkInterface stores the automatic pick when there is a device, so this flag is what
  // tells it from a user's choice.
  state.preferences.setNetworkInterfaceExplicitlySelected(false);
  listing.selectedId = automatic->identifier();
  return listing;
}

void selectNetworkInterface(BridgeState state, const std::string& id) {
  const std::vector<VZBridgedNetworkInterface> interfaces = VZBridgedNetworkInterface::networkInterfaces();
  const VZBridgedNetworkInterface* interface = findInterface(interfaces, id);
  if (!interface) {
    state.logger.error("Cannot find network interface with id: %{public}s", id);
    return;
  }
  if (state.networkDevices.empty()) {
    state.logger.error("No network device found on VM");
    return;
  }
  // Goes past the comparison in applyNetworkInterface, so choosing the current interface again
  // gives the device a fresh attachment.
  attach(state, *interface);
}

void applyNetworkInterface(BridgeState state, const VZBridgedNetworkInterface& interface) {
  if (state.networkDevices.empty()) {
    state.logger.error("No network device found on VM");
    return;
  }
  std::optional<std::string> current = state.selectedNetworkInterfaceId;
  // With no id remembered, the device's own attachment tells where the bridge is. If it is on en0
  // and en0 is wanted, the bridge stays put and only the records are filled in.
  if (!current) current = platform::macos::bridgedInterfaceIdentifier(state.networkDevices.front()->attachment().get());
  if (current != interface.identifier()) {
    attach(state, interface);
    return;
  }
  // An empty optional differs from any name, so a missing id or stored choice is filled in, while
  // matching values are not written again.
  if (state.selectedNetworkInterfaceId != interface.identifier()) state.selectedNetworkInterfaceId = interface.identifier();
  if (state.preferences.getSelectedNetworkInterface() != interface.identifier()) {
    state.preferences.setSelectedNetworkInterface(interface.identifier());
  }
}

}  // namespace norvo::vm
