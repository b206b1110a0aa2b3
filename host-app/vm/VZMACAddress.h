#pragma once
// The VM host names the Virtualization stand-in's MAC address value under its own namespace:
// one type from the preferences to the machine's network device.

#include "platform/macos/virtualization/VZMACAddress.h"

namespace norvo::vm {

using VZMACAddress = platform::macos::VZMACAddress;

}  // namespace norvo::vm
