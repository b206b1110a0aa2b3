/*
 * Admits a vsock peer by context id alone: 2 passes, 3 does not.
 */
#include "guest-agent/ConnectionListener.h"

namespace guest_agent {

bool isAllowedVsockPeer(std::uint32_t cid) { return cid == kHostContextId; }

}  // namespace guest_agent
