// norvo-matterd-scripted [socket-path]: norvo-matterd over the scripted stand-in for the unified
// layer (ScriptedAdapter.h), so the test peer can drive every answer path of the daemon.

#include <memory>

#include "matter-daemon/DaemonEntry.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/tests/ScriptedAdapter.h"

matterd::NorvoMatterService gNorvoMatterService(
    std::make_unique<matterd::testing::ScriptedAdapter>());

int main(int argc, char** argv) { return matterd::runDaemon(argc, argv, gNorvoMatterService); }
