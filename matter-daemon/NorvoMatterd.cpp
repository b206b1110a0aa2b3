// norvo-matterd [socket-path]: the Matter controller daemon, serving NorvoMatterService (RPC
// service 2) to one local peer at a time over a unix socket until SIGINT or SIGTERM.

#include "matter-daemon/DaemonEntry.h"
#include "matter-daemon/NorvoMatterService.h"

// The daemon's one service, constructed before main runs and destroyed at exit.
matterd::NorvoMatterService gNorvoMatterService;

int main(int argc, char** argv) { return matterd::runDaemon(argc, argv, gNorvoMatterService); }
