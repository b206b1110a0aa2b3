// rpc-test-server <socket-path>: the RPC library's transport and manager serving the echo
// service over a real unix socket until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>

#include "matter-daemon/rpc/test-server/EchoService.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/rpc/ResponseHandler.h"
#include "matter-daemon/rpc/UnixTransport.h"

namespace {

rpc::UnixTransport* gTransport = nullptr;

// Runs in the signal handler: close is async-signal-safe and ends the transport's loop.
void onStopSignal(int) {
  if (gTransport != nullptr) {
    gTransport->close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <socket-path>\n", argv[0]);
    return 2;
  }
  rpc::UnixTransport transport;
  rpc::ResponseHandler responses;
  rpc::Manager manager(transport, responses);
  rpc::testserver::EchoService echo;
  if (manager.registerService(echo) != rpc::result::ok) {
    return 1;
  }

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
  transport.close();
  rpc::logInfo("RpcTestServer", "Stopped");
  return served == rpc::result::ok ? 0 : 1;
}
