/*
 * Opens a listening unix stream socket at a path and hands out its connections. listen() settles
 * what is already at the path before it binds, and throws std::system_error at the first step that
 * fails. bound_ records that this object created the socket file.
 */
#include "guest-agent/UnixSocketListener.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "guest-agent/SocketCalls.h"
#include "platform/posix/UnixSocketPath.h"

namespace guest_agent {

UnixSocketListener::UnixSocketListener(std::string path) : path_(std::move(path)) {}

UnixSocketListener::~UnixSocketListener() {
  // Without the check, an object whose listen() met a live server would delete that server's
  // socket file.
  if (bound_) ::unlink(path_.c_str());
}

std::string UnixSocketListener::description() const { return "unix socket " + path_; }

void UnixSocketListener::listen() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path the longest path is 107
  // bytes.
  if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path " + path_);
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);

  if (platform::posix::clearStaleSocket(path_) == platform::posix::SocketPathState::liveServer) {
    throw std::system_error(EADDRINUSE, std::generic_category(), "another server is listening on " + path_);
  }

  socket_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_.valid()) throwSocketError("socket(AF_UNIX)");
  // Owner-only from the moment the file exists.
  const mode_t previousMask = ::umask(0177);
  const int bound = ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(previousMask);
  if (bound != 0) {
    errno = bindError;
    throwSocketError("bind(" + description() + ")");
  }
  // Set before ::listen, so that the destructor removes the file even when that call fails.
  bound_ = true;
  if (::listen(socket_.get(), SOMAXCONN) != 0) throwSocketError("listen(" + description() + ")");
}

ConnectionListener::Accepted UnixSocketListener::acceptConnection() {
  sockaddr_un peer{};
  socklen_t length = sizeof peer;
  return {acceptPending(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length), {}};
}

}  // namespace guest_agent
