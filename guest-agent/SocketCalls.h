#pragma once
// Small wrappers over the socket calls both listeners make.
//
// Thread safety: stateless.

#include <sys/socket.h>

#include <string>

#include "guest-agent/UniqueFd.h"

namespace guest_agent {

// Throws std::system_error with errno and "<what>: <reason>".
[[noreturn]] void throwSocketError(const std::string& what);

// accept4 with SOCK_NONBLOCK | SOCK_CLOEXEC, filling `peer`. An invalid descriptor when nothing
// is pending or the peer gave up before the accept; throws for any other failure.
UniqueFd acceptPending(int listener, sockaddr* peer, socklen_t* length);

}  // namespace guest_agent
