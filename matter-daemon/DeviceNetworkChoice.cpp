/*
 * Picks the device network from environment variables: null stands for the default one, "ip"
 * builds the IP backend, and other values throw. The choice is logged before the backend is built,
 * so the log shows it even when building fails.
 */
#include "matter-daemon/DeviceNetworkChoice.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "matter-daemon/rpc/Log.h"
#include "platform/matter/network/ip/IpDeviceNetwork.h"

namespace matterd {
namespace {

constexpr const char* kTag = "MatterDaemon";

// Unset and empty read the same. The view points into the process environment, so it holds only
// while that variable is not changed.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> interfaces() {
  std::vector<std::string> names;
  std::istringstream list{std::string(environment("NORVO_MATTER_INTERFACES"))};
  // Empty pieces are dropped: "eth0,,wlan0" gives two names, and an unset list gives none.
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace

std::unique_ptr<matter::network::DeviceNetwork> chosenDeviceNetwork() {
  const std::string_view kind = environment("NORVO_MATTER_NETWORK");
  if (kind.empty()) {
    const std::string_view fixture = environment("NORVO_MATTER_SIM_DEVICES");
    if (fixture.empty()) {
      rpc::logInfo(kTag, "Device network: simulated, with no devices (NORVO_MATTER_SIM_DEVICES is not set)");
    } else {
      rpc::logInfo(kTag, "Device network: simulated, devices from %.*s", static_cast<int>(fixture.size()),
                   fixture.data());
    }
    return nullptr;
  }
  if (kind == "ip") {
    const std::string_view list = environment("NORVO_MATTER_INTERFACES");
    // The temporary string lives until the end of this statement, so its pointer is still valid
    // while the line is logged.
    rpc::logInfo(kTag, "Device network: Matter over IP, mDNS on %s",
                 list.empty() ? "all interfaces" : std::string(list).c_str());
    return std::make_unique<matter::ip::IpDeviceNetwork>(interfaces());
  }
  throw std::invalid_argument("NORVO_MATTER_NETWORK is \"" + std::string(kind) + "\", not \"ip\"");
}

}  // namespace matterd
