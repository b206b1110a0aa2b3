#pragma once
// What stands at the path a unix socket server is about to bind: nothing, a socket file left by
// a server that has gone, a socket a live server answers on, or a file of another kind. A server
// replaces only the stale socket, so a second server on a path in use cannot take the socket
// over (and remove it later) while the first keeps running unreachable.
//
// Thread safety: plain functions, safe for concurrent use.

#include <string>

namespace platform::posix {

enum class SocketPathState {
  free,        // nothing at the path (or a stale socket, now removed)
  liveServer,  // a socket on which a connect succeeds or is queued: left alone
  notASocket,  // a file of another kind: left alone
};

// Removes the socket file at `path` when no server answers on it, probing with a non-blocking
// connect: refused means stale. Any other outcome of the probe (accepted, backlog full, no
// permission) counts as a live server. Returns what the path holds afterwards.
SocketPathState clearStaleSocket(const std::string& path);

}  // namespace platform::posix
