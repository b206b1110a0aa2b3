#include "guest-agent/AgentMain.h"

#include <malloc.h>

#include <cstdio>
#include <exception>

#include "guest-agent/AgentLog.h"
#include "guest-agent/AgentServer.h"
#include "guest-agent/NorvoVeskGuestAgentService.h"

namespace guest_agent {

int runAgent(ConnectionListener& listener, SystemctlRunner systemctl) {
  blockShutdownSignals();
  // Each of gRPC's threads would otherwise get a malloc arena of its own and keep what a burst
  // of large requests freed there; in one arena the freed memory goes back to the system.
  mallopt(M_ARENA_MAX, 1);
  try {
    const auto logger = makeAgentLogger(kAgentLoggerLabel, standardErrorSink());
    routeProtobufLogsTo(logger);
    auto service = std::make_shared<NorvoVeskGuestAgentService>(std::move(systemctl), standardErrorSink());
    AgentServer server(std::move(service), logger);
    server.run(listener);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error raised at top level: %s\n", error.what());
    return 1;
  }
}

}  // namespace guest_agent
