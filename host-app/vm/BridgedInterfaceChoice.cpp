/*
 * Picks a host interface and builds the bridged device in two independent steps. The interface
 * comes from the stored name if the host still has it, otherwise from the list of connected
 * interfaces; the MAC address is then read from the preferences or generated and saved. The
 * lookups return pointers into the caller's vector, so that vector must outlive their use.
 */
#include "host-app/vm/BridgedInterfaceChoice.h"

#include <algorithm>

#include "host-app/vm/ConnectedInterfaces.h"
#include "host-app/vm/NorvoVMError.h"

namespace norvo::vm {

using platform::macos::VZBridgedNetworkDeviceAttachment;
using platform::macos::VZMACAddress;
using platform::macos::VZVirtioNetworkDeviceConfiguration;

namespace {

// Separates items with a comma and a space, as in "en0, en1"; an empty range gives an empty
// string.
template <typename Range, typename Project>
std::string joined(const Range& items, Project project) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + project(item);
  return text;
}

}  // namespace

const VZBridgedNetworkInterface* findInterface(const std::vector<VZBridgedNetworkInterface>& interfaces,
                                               const std::string& id) {
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&id](const auto& interface) { return interface.identifier() == id; });
  // The pointer refers to an element of `interfaces` and dangles once that vector is changed or
  // destroyed.
  return found == interfaces.end() ? nullptr : &*found;
}

const VZBridgedNetworkInterface* firstConnectedOrFirst(const std::vector<VZBridgedNetworkInterface>& interfaces,
                                                       const std::set<std::string>& connected) {
  // The list's order decides, not the set's: with en0, en1, en2 and {en1, en2} connected, the
  // result is en1. If no listed name is connected, it is en0.
  for (const auto& interface : interfaces) {
    if (connected.count(interface.identifier())) return &interface;
  }
  return interfaces.empty() ? nullptr : &interfaces.front();
}

NetworkDeviceChoice makeNetworkDevice(const PreferencesClient& preferences,
                                      const platform::macos::Logger& logger) {
  const std::vector<VZBridgedNetworkInterface> interfaces = VZBridgedNetworkInterface::networkInterfaces();
  const std::optional<std::string> stored = preferences.getSelectedNetworkInterface();

  // Null both when nothing is stored and when the stored interface is gone, so the two cases share
  // the fallback below.
  const VZBridgedNetworkInterface* chosen = stored ? findInterface(interfaces, *stored) : nullptr;
  if (chosen) {
    logger.info("Using selected network interface: %{public}s", chosen->identifier());
  } else {
    const std::set<std::string> connected = connectedInterfaceIdentifiers();
    logger.info("Network interfaces: %{public}s, connected: %{public}s",
                joined(interfaces, [](const auto& interface) { return interface.identifier(); }),
                joined(connected, [](const std::string& name) { return name; }));
    chosen = firstConnectedOrFirst(interfaces, connected);
    // Reached only with an empty list, and before any preference is written, so a failure leaves
    // the preferences as they were.
    if (!chosen) throw NorvoVMError(NorvoVMErrorCase::noSuitableNetworkInterface);
    // A stored name that matched nothing is left in place, so a later call can find it again if
    // the interface returns.
    preferences.setNetworkInterfaceExplicitlySelected(false);
    logger.info("Using network interface: %{public}s", chosen->identifier());
  }

  auto device = std::make_shared<VZVirtioNetworkDeviceConfiguration>();
  device->setAttachment(std::make_shared<VZBridgedNetworkDeviceAttachment>(*chosen));
  if (const std::optional<VZMACAddress> address = preferences.getVMMACAddress()) {
    device->setMACAddress(*address);
    logger.info("Using stored MAC address: %{public}s", address->string());
  } else {
    const VZMACAddress generated = VZMACAddress::randomLocallyAdministeredAddress();
    // Saved so that the next machine gets the same address, and the network keeps seeing the same
    // device.
    preferences.setVMMACAddress(generated);
    device->setMACAddress(generated);
    logger.info("Generated new MAC address: %{public}s", generated.string());
  }
  return {std::move(device), chosen->identifier()};
}

}  // namespace norvo::vm
