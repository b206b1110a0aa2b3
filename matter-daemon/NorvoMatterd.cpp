// norvo-matterd [socket-path]: the Matter controller daemon, serving NorvoMatterService (RPC
// service 2) to one local peer at a time over a unix socket until SIGINT or SIGTERM. Further
// arguments are ignored.

#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "matter-daemon/DaemonEntry.h"
#include "matter-daemon/DeviceNetworkChoice.h"
#include "matter-daemon/NorvoMatterService.h"

// The daemon's one service, constructed before main runs and destroyed at exit.
matterd::NorvoMatterService gNorvoMatterService;

int main(int argc, char** argv) {
  constexpr const char* usage =
      "usage: norvo-matterd [socket-path]\n"
      "Serves the Matter service (RPC service 2) on the unix socket at socket-path (at most 92\n"
      "characters), else /tmp/norvo-matter.sock, until SIGINT or SIGTERM; further arguments are\n"
      "ignored. Exits 1 when it cannot start.\n"
      "NORVO_MATTER_NETWORK=ip reaches devices over IP (mDNS on NORVO_MATTER_INTERFACES, a comma-\n"
      "separated list, else on all interfaces).\n";
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  // The network's threads start here and must not take the stop signals from the main thread.
  matterd::blockStopSignals();
  std::unique_ptr<matter::network::DeviceNetwork> network;
  try {
    network = matterd::chosenDeviceNetwork();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norvo-matterd: no device network: %s\n", e.what());
    return matterd::kStartUpFailed;
  }
  matter::network::setDeviceNetwork(network.get());
  const int status = matterd::runDaemon(argc, argv, gNorvoMatterService);
  matter::network::setDeviceNetwork(nullptr);
  return status;
}
