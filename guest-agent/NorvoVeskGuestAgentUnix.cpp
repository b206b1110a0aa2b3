// NorvoVeskGuestAgentUnix <socket-path> [--systemctl PATH]: the guest agent serving on a unix
// socket, for tests and the stand-in VM. --systemctl replaces /usr/bin/systemctl.

#include <cstdio>
#include <string>
#include <string_view>

#include "guest-agent/AgentMain.h"
#include "guest-agent/UnixSocketListener.h"

namespace {

constexpr const char* kUsageText =
    "usage: NorvoVeskGuestAgentUnix <socket-path> [--systemctl PATH]\n"
    "Serves the guest agent on a unix socket until SIGINT or SIGTERM; --systemctl replaces\n"
    "/usr/bin/systemctl. A socket a live server answers on is left alone.\n";

// Prints what is wrong with the command line and the usage; returns the usage status.
int usageError(const std::string& problem) {
  std::fprintf(stderr, "NorvoVeskGuestAgentUnix: %s\n%s", problem.c_str(), kUsageText);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath;
  std::string systemctl = guest_agent::kSystemctlProgram;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsageText, stdout);
      return 0;
    }
    if (argument == "--systemctl") {
      if (i + 1 == argc) return usageError("--systemctl needs a program path");
      systemctl = argv[++i];
    } else if (argument.starts_with("-")) {
      return usageError("unknown option '" + std::string(argument) + "'");
    } else if (!socketPath.empty()) {
      return usageError("more than one socket path");
    } else {
      socketPath = argument;
    }
  }
  if (socketPath.empty()) return usageError("missing the socket path");
  guest_agent::UnixSocketListener listener(socketPath);
  return guest_agent::runAgent(listener, guest_agent::SystemctlRunner(systemctl));
}
