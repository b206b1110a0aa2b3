#include "platform/posix/UnixSocketPath.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::posix {
namespace {

// True unless a connect to the socket at `path` is refused, the mark of a socket whose server
// has gone.
bool serverAnswers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return true;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  return connected == 0 || error != ECONNREFUSED;
}

}  // namespace

SocketPathState clearStaleSocket(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return SocketPathState::free;
  if (!S_ISSOCK(status.st_mode)) return SocketPathState::notASocket;
  if (serverAnswers(path)) return SocketPathState::liveServer;
  ::unlink(path.c_str());
  return SocketPathState::free;
}

}  // namespace platform::posix
