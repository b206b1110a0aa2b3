// rpc-test-server <socket-path>: the RPC library's transport and manager serving the echo
// service over a real unix socket until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <string_view>

#include "matter-daemon/rpc/test-server/EchoService.h"
#include "matter-daemon/rpc/FrameMemory.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/rpc/ResponseHandler.h"
#include "matter-daemon/rpc/UnixTransport.h"

namespace {

// Stays null until the service is registered. It points at a local of main, because a signal
// handler takes no argument through which the transport could be passed.
rpc::UnixTransport* gTransport = nullptr;

// Runs in the signal handler: close is async-signal-safe and ends the transport's loop.
void onStopSignal(int) {
  if (gTransport != nullptr) {
    gTransport->close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* usage =
      "usage: rpc-test-server <socket-path>\n"
      "Serves the echo service (id 2, method 1 answers its payload) until SIGINT or SIGTERM.\n";
  const std::string_view first = argc > 1 ? argv[1] : "";
  // Help counts only as the sole argument: "-h x" falls through to the usage error and exits with
  // 2.
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc != 2 || first.empty() || first.starts_with("-")) {
    const char* problem = argc < 2 ? "missing the socket path" : argc > 2 ? "more than one argument" : "unknown option";
    std::fprintf(stderr, "rpc-test-server: %s\n%s", problem, usage);
    return 2;
  }
  rpc::keepFrameMemoryForReuse();
  rpc::UnixTransport transport;
  rpc::ResponseHandler responses;
  rpc::Manager manager(transport, responses);
  rpc::testserver::EchoService echo;
  if (manager.registerService(echo) != rpc::result::ok) {
    return 1;
  }

  // The pointer is set before the handlers are installed, so a handler finds the transport. Both
  // precede listen, so a signal during start-up already sets the stop flag, which is never
  // cleared, instead of killing the process with the socket file left behind.
  gTransport = &transport;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  transport.setPath(argv[1]);
  transport.setManager(manager);
  if (transport.listen() != rpc::result::ok) {
    return 1;
  }
  const rpc::RpcResult served = transport.run();
  // When run fails without a signal, nothing has closed the transport yet; this call then releases
  // the sockets and removes the socket file.
  transport.close();
  rpc::logInfo("RpcTestServer", "Stopped");
  return served == rpc::result::ok ? 0 : 1;
}
