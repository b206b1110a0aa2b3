/*
 * Chooses which device network the process uses, renders peer addresses as text and supplies the
 * fallback answers for operations a backend does not override. An installed network takes
 * precedence; otherwise a simulated one is built on first use and kept for the life of the
 * process. The installed pointer has no lock, so installing and looking up belong on one thread.
 */
#include "platform/matter/network/DeviceNetwork.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/matter/core/Logging.h"
#include "platform/matter/network/simulated/SimulatedControl.h"
#include "platform/matter/system/ScheduleLambda.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"

namespace matter::network {
namespace {

DeviceNetwork* gInstalled = nullptr;

SimulatedDeviceNetwork& defaultNetwork() {
  // Built once and never deleted, so references to it stay valid through process exit. The
  // environment is read only at that moment; later changes have no effect, and an empty variable
  // counts as unset.
  static SimulatedDeviceNetwork* network = [] {
    auto* made = new SimulatedDeviceNetwork();
    if (const char* path = std::getenv("NORVO_MATTER_SIM_DEVICES"); path != nullptr && *path != '\0') {
      made->loadFixtureFile(path);
    } else {
      MATTER_LOG_PROGRESS("SimNet", "Simulated device network: no devices (NORVO_MATTER_SIM_DEVICES is not set)");
    }
    // Steered from outside the process by a test (lives as long as the network: the process).
    if (const char* path = std::getenv("NORVO_MATTER_SIM_CONTROL"); path != nullptr && *path != '\0') {
      (new SimulatedControlChannel(*made))->start(path);
    }
    return made;
  }();
  return *network;
}

}  // namespace

std::string peerAddressText(const PeerAddress& address) {
  // Room for 75 characters and the terminator; snprintf cuts longer text off.
  char text[76];
  switch (address.transport) {
    case TransportType::kUndefined: return "UNDEFINED";
    case TransportType::kBle: return "BLE";
    case TransportType::kWiFiPaf: return "Wi-Fi PAF";
    case TransportType::kNfc:
      std::snprintf(text, sizeof text, "NFC:%d", address.discriminator);
      return text;
    case TransportType::kUdp:
    case TransportType::kTcp: {
      in_addr v4{};
      const bool ipv4 = inet_pton(AF_INET, address.ip.c_str(), &v4) == 1;
      const std::string suffix = address.interface.empty() ? "" : "%" + address.interface;
      const char* transport = address.transport == TransportType::kUdp ? "UDP" : "TCP";
      // Both formats take the same arguments in the same order. IPv6 address fe80::1 on eth0, port
      // 5540, gives "UDP:[fe80::1%eth0]:5540"; anything that does not parse as IPv4 gets the
      // brackets.
      std::snprintf(text, sizeof text, ipv4 ? "%s:%s%s:%d" : "%s:[%s%s]:%d", transport, address.ip.c_str(),
                    suffix.c_str(), address.port);
      return text;
    }
  }
  // Reached only by a transport value outside the enumeration.
  return "ERROR";
}

void DeviceNetwork::subscribe(const ScopedNodeId&, const SubscribeRequest&, SubscriptionObserver*,
                              Completion<app::SubscriptionId, uint16_t> done) {
  // Posted rather than called here, so the caller never sees its completion run inside its own
  // call; the lambda holds its own copy of `done`.
  system::scheduleLambda([done] { done(Error(errors::kNotImplemented), 0, 0); });
}

void DeviceNetwork::lookupNode(uint64_t, NodeId, std::chrono::milliseconds, std::chrono::milliseconds,
                               Completion<NodeLookupResult> done) {
  system::scheduleLambda([done] { done(Error(errors::kNotImplemented), NodeLookupResult{}); });
}

Error DeviceNetwork::sessionAddress(const ScopedNodeId&, PeerAddress&) const { return Error(errors::kNotImplemented); }

// The simulated network is not even built while another is installed.
DeviceNetwork& deviceNetwork() { return gInstalled != nullptr ? *gInstalled : defaultNetwork(); }

void setDeviceNetwork(DeviceNetwork* network) { gInstalled = network; }

}  // namespace matter::network
