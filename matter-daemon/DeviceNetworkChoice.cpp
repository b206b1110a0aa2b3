/*
 * Builds at most one network per call from the environment, which is read afresh each time. The
 * interface list is parsed only once the kind is known to be "ip".
 */
#include "matter-daemon/DeviceNetworkChoice.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/matter/network/ip/IpDeviceNetwork.h"

namespace matterd {
namespace {

// Unset and empty look the same to callers. A set value is viewed in place, not copied.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> interfaces() {
  std::vector<std::string> names;
  std::istringstream list{std::string(environment("NORVO_MATTER_INTERFACES"))};
  for (std::string name; std::getline(list, name, ',');) {
    // Empty pieces are dropped, so "a,,b" gives a and b; spaces are kept.
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace

std::unique_ptr<matter::network::DeviceNetwork> chosenDeviceNetwork() {
  const std::string_view kind = environment("NORVO_MATTER_NETWORK");
  if (kind.empty()) return nullptr;
  if (kind == "ip") return std::make_unique<matter::ip::IpDeviceNetwork>(interfaces());
  throw std::invalid_argument("NORVO_MATTER_NETWORK is \"" + std::string(kind) + "\", not \"ip\"");
}

}  // namespace matterd
