#pragma once
// Where the agent's connections come from: a listening socket that hands out accepted
// connections ready for gRPC (non-blocking, close-on-exec).
//
// Thread safety: used only by the accept loop's thread.

#include <cstdint>
#include <string>

#include "guest-agent/UniqueFd.h"

namespace guest_agent {

class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;

  // What the start-up line names, e.g. "VSOCK port 50051".
  virtual std::string description() const = 0;

  // Binds and listens with a non-blocking socket. Throws std::system_error naming the step that
  // failed (no vsock support, the port or path taken, ...).
  virtual void listen() = 0;

  // The listening socket, for poll; valid after listen().
  virtual int fd() const = 0;

  struct Accepted {
    UniqueFd connection;  // invalid when nothing was pending or the peer was refused
    std::string refusal;  // why the peer was refused (its connection closed), else ""
  };

  // The next pending connection. Throws std::system_error for an accept failure other than
  // "nothing pending" or a peer that gave up.
  virtual Accepted acceptConnection() = 0;
};

// The host's context id: the only vsock peer the agent talks to.
inline constexpr std::uint32_t kHostContextId = 2;

// True when a vsock peer with context id `cid` may connect (only the host may).
bool isAllowedVsockPeer(std::uint32_t cid);

}  // namespace guest_agent
