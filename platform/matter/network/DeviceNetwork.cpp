#include "platform/matter/network/DeviceNetwork.h"

#include <cstdlib>
#include <memory>

#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"

namespace matter::network {
namespace {

DeviceNetwork* gInstalled = nullptr;

SimulatedDeviceNetwork& defaultNetwork() {
  static SimulatedDeviceNetwork* network = [] {
    auto* made = new SimulatedDeviceNetwork();
    if (const char* path = std::getenv("NORVO_MATTER_SIM_DEVICES"); path != nullptr && *path != '\0') {
      made->loadFixtureFile(path);
    }
    return made;
  }();
  return *network;
}

}  // namespace

DeviceNetwork& deviceNetwork() { return gInstalled != nullptr ? *gInstalled : defaultNetwork(); }

void setDeviceNetwork(DeviceNetwork* network) { gInstalled = network; }

}  // namespace matter::network
