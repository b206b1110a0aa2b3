#pragma once
// The entry of norvo-matterd: the daemon's one transport and manager, serving one service until a
// stop signal, and the clean-up that follows.
//
// Thread safety: everything here runs on the main thread. SIGINT and SIGTERM are blocked on every
// other thread, so their handler only ever interrupts the main thread while it serves.

#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/rpc/UnixTransport.h"

namespace matterd {

// The socket path used when the program is given none.
inline constexpr const char* kDefaultSocketPath = "/tmp/norvo-matter.sock";

// The exit status after a start-up failure (no device network, a service that cannot be
// initialised, a socket that cannot be set up), so that a supervisor sees that no daemon runs.
inline constexpr int kStartUpFailed = 1;

// The daemon's transport, created on first use and kept until the process exits.
rpc::UnixTransport& getUnixTransport();

// The manager over getUnixTransport() and its response handler, created on first use and kept
// until the process exits.
rpc::Manager& getManager();

// Blocks SIGINT and SIGTERM on the calling thread, so that threads it starts later inherit the
// mask runDaemon() relies on (runDaemon() blocks them itself too).
void blockStopSignals();

// Runs the daemon: the socket path is argv[1] when given (further arguments are ignored), else
// kDefaultSocketPath. Initialises and registers `service`, then listens and serves until SIGINT
// or SIGTERM; a service that cannot be initialised or a socket that cannot be set up skips to
// the clean-up. The clean-up (transport closed and its socket file removed, Matter stack shut
// down) always runs here, on the calling thread, never in the signal handler; when the Matter
// thread keeps it from finishing within 1.5 s, the process ends there with the status it would
// have returned. Returns the exit status: 0 after a stop signal (also one that came before the
// socket was made), kStartUpFailed after a start-up failure (a table overflow has already ended
// the process with status 5).
// Call once per process.
int runDaemon(int argc, char** argv, NorvoMatterService& service);

}  // namespace matterd
