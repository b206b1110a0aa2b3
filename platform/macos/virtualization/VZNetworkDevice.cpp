/*
 * Supplies the random default MAC address, the replacement of a running device's attachment, and
 * the lookup of a bridged interface's name.
 */
#include "platform/macos/virtualization/VZNetworkDevice.h"

namespace platform::macos {

VZVirtioNetworkDeviceConfiguration::VZVirtioNetworkDeviceConfiguration()
    : macAddress_(VZMACAddress::randomLocallyAdministeredAddress()) {}

void VZNetworkDevice::setAttachment(std::shared_ptr<VZNetworkDeviceAttachment> attachment) {
  attachment_ = std::move(attachment);
  ++attachmentChanges_;
  // Called last, so the observer sees the new attachment and count; it gets null on detachment.
  if (observer_) observer_(attachment_.get());
}

std::optional<std::string> bridgedInterfaceIdentifier(const VZNetworkDeviceAttachment* attachment) {
  const auto* bridged = dynamic_cast<const VZBridgedNetworkDeviceAttachment*>(attachment);
  if (!bridged) return std::nullopt;
  return bridged->interface().identifier();
}

}  // namespace platform::macos
