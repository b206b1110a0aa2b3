// NorvoVeskGuestAgent: serves VMAgent to the host on AF_VSOCK port 50051. Takes no options.

#include "guest-agent/AgentMain.h"
#include "guest-agent/VsockListener.h"

int main() {
  guest_agent::VsockListener listener;
  return guest_agent::runAgent(listener, guest_agent::SystemctlRunner());
}
