/*
 * Runs the agent from signal setup to exit code, turning an exception from start-up or serving
 * into a line on standard error and 1.
 */
#include "guest-agent/AgentMain.h"

#include <cstdio>
#include <exception>

#include "guest-agent/AgentLog.h"
#include "guest-agent/AgentServer.h"
#include "guest-agent/NorvoVeskGuestAgentService.h"

namespace guest_agent {

int runAgent(ConnectionListener& listener, SystemctlRunner systemctl) {
  // Comes before the server's threads start, because threads inherit the signal mask.
  blockShutdownSignals();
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
