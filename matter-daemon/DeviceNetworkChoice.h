#pragma once
// Which device network norvo-matterd reaches devices through, chosen by the environment:
//   NORVO_MATTER_NETWORK=ip        Matter over IP on the daemon's own network namespace;
//   NORVO_MATTER_INTERFACES=a,b    the interfaces its mDNS uses (all when unset or empty);
//   unset or empty                 the stack's default (the simulated network of
//                                  NORVO_MATTER_SIM_DEVICES, else none).
//
// Thread safety: on the main thread, before the Matter thread starts.

#include <memory>
#include <string>

#include "platform/matter/network/DeviceNetwork.h"

namespace matterd {

// The network the environment asks for, or null for the stack's default; logs which one it is.
// Throws std::invalid_argument for an unknown NORVO_MATTER_NETWORK, and what the backend throws
// when it cannot open its socket or start mDNS.
std::unique_ptr<matter::network::DeviceNetwork> chosenDeviceNetwork();

}  // namespace matterd
