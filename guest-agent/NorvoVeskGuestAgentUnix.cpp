// NorvoVeskGuestAgentUnix <socket-path> [--systemctl PATH]: the guest agent serving on a unix
// socket, for tests and the stand-in VM. --systemctl replaces /usr/bin/systemctl.

#include <cstdio>
#include <string>
#include <string_view>

#include "guest-agent/AgentMain.h"
#include "guest-agent/UnixSocketListener.h"

int main(int argc, char** argv) {
  std::string socketPath;
  std::string systemctl = guest_agent::kSystemctlProgram;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--systemctl" && i + 1 < argc) {
      systemctl = argv[++i];
    } else if (socketPath.empty() && !argument.starts_with("-")) {
      socketPath = argument;
    } else {
      socketPath.clear();
      break;
    }
  }
  if (socketPath.empty()) {
    std::fprintf(stderr, "usage: %s <socket-path> [--systemctl PATH]\n", argv[0]);
    return 2;
  }
  guest_agent::UnixSocketListener listener(socketPath);
  return guest_agent::runAgent(listener, guest_agent::SystemctlRunner(systemctl));
}
