#pragma once
// The core both agent programs share: the gRPC server with the service's methods on its router,
// the service executor that runs the operations one at a time, and the accept loop that hands
// each accepted connection to gRPC. Serves until SIGTERM, SIGINT or requestStop(), then shuts
// down gracefully: no new connections or calls, the calls in progress answered within a grace
// period of 5 s, after which the calls still open are cancelled; threads joined. A request
// message longer than 16 KiB, or one that would take the request bytes of the calls in progress
// past 4 MiB together, is answered RESOURCE_EXHAUSTED, so no caller can make the agent hold much.
//
// Thread safety: run() on one thread (the process's main thread in the programs);
// requestStop() from any thread.

#include <memory>

#include <spdlog/logger.h>

#include "guest-agent/ConnectionListener.h"
#include "guest-agent/UniqueFd.h"
#include "protocol/VMAgentServiceProtocols.h"

namespace guest_agent {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts later, so that
// they reach the accept loop (through a signalfd) and nothing else. Call first in main.
void blockShutdownSignals();

class AgentServer {
 public:
  // Builds the router and the gRPC server for `service`; nothing is bound yet.
  AgentServer(std::shared_ptr<protocol::VMAgent::StreamingServiceProtocol> service,
              std::shared_ptr<spdlog::logger> logger);
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Logs "Starting gRPC server on " + the listener's description, sets up the listener and
  // serves until a shutdown signal or requestStop(), then returns once every call in progress
  // has been answered or, after the grace period, cancelled. Throws std::system_error when the
  // listener cannot be set up (the line has been written). Call once.
  void run(ConnectionListener& listener);

  // Makes run() return as after a shutdown signal. Safe from any thread, also before run().
  void requestStop();

 private:
  // Hands every pending connection to gRPC and logs every refused one.
  void adoptPendingConnections(ConnectionListener& listener);

  struct Threads;
  std::unique_ptr<Threads> threads_;
  std::shared_ptr<spdlog::logger> logger_;
  UniqueFd stopEvent_;
};

}  // namespace guest_agent
