/*
 * Turns failed socket calls into exceptions and accepts at most one pending connection per call.
 */
#include "guest-agent/SocketCalls.h"

#include <cerrno>
#include <system_error>

namespace guest_agent {

void throwSocketError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

UniqueFd acceptPending(int listener, sockaddr* peer, socklen_t* length) {
  for (;;) {
    UniqueFd connection(::accept4(listener, peer, length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (connection.valid()) return connection;
    // A signal interrupted the call before it took a connection, so the same accept is tried
    // again.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return UniqueFd();
    throwSocketError("accept");
  }
}

}  // namespace guest_agent
