#pragma once
// The start-up both agent programs share.
//
// Thread safety: call once, from main.

#include "guest-agent/ConnectionListener.h"
#include "guest-agent/SystemctlRunner.h"

namespace guest_agent {

// Blocks the shutdown signals, creates the logger, the service and the server, and serves on
// `listener` until SIGTERM or SIGINT. Returns 0 after a graceful shutdown; when the server
// fails, writes "Error raised at top level: " and the error to standard error and returns 1.
int runAgent(ConnectionListener& listener, SystemctlRunner systemctl);

}  // namespace guest_agent
