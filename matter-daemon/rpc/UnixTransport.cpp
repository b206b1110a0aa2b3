#include "matter-daemon/rpc/UnixTransport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "matter-daemon/rpc/FrameLengthPrefix.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/ZeroedBuffer.h"
#include "platform/posix/UnixSocketPath.h"

namespace rpc {
namespace {

constexpr const char* kTag = "UnixTransport";
constexpr const char* kSocketTag = "UnixSocket";

// The system's text for an error number; safe for concurrent use.
const char* errnoText(int error) {
  thread_local char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// Waits up to the poll time-out for the listening socket to take a connection, returning early
// when the wake-up event is signalled; true when a connection waits.
bool pollAcceptable(int fd, int wakeFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, UnixTransport::kPollTimeoutMs);
  return ready > 0 && (fds[0].revents & POLLIN) != 0;
}

// Empties the wake-up event, so that the next poll waits again.
void drainWake(int wakeFd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof count);
}

}  // namespace

UnixTransport::UnixTransport() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UnixTransport::~UnixTransport() {
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
  }
}

void UnixTransport::setPath(std::string path) { path_ = std::move(path); }

void UnixTransport::setManager(FrameConsumer& consumer) { consumer_ = &consumer; }

RpcResult UnixTransport::listen() {
  if (path_.size() > kMaxPathLength) {
    logError(kTag, "Unix socket path cannot be longer than %lu characters",
             static_cast<unsigned long>(kMaxPathLength));
    return result::transportFailed;
  }
  if (path_.empty()) {
    logError(kTag, "Unix socket path not set");
    return result::transportFailed;
  }
  switch (platform::posix::clearStaleSocket(path_)) {
    case platform::posix::SocketPathState::free:
      break;
    case platform::posix::SocketPathState::notASocket:
      logWarn(kTag, "Not removing %s: it is not a socket", path_.c_str());
      break;
    case platform::posix::SocketPathState::liveServer:
      logError(kTag, "Another server is listening on %s", path_.c_str());
      return result::transportFailed;
  }
  if (consumer_ == nullptr) {
    logError(kTag, "RPC Manager not set");
    return result::transportFailed;
  }

  // Non-blocking, so that an accept after a poll never waits for a peer that has gone again.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int error = errno;
    logError(kTag, "Could not create socket. Errno: %s (%u)", errnoText(error),
             static_cast<unsigned>(error));
    return result::transportFailed;
  }
  listenFd_.store(fd);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  // The socket file takes its mode from the socket at bind time: 0600 from the first instant,
  // so no other user can connect in between.
  const bool bound = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                     ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 0) == 0;
  if (!bound) {
    const int error = errno;
    logError(kTag, "Could not bind socket. Errno: %s (%u)", errnoText(error),
             static_cast<unsigned>(error));
    close();
    return result::transportFailed;
  }
  ownsSocketFile_.store(true);
  return result::ok;
}

RpcResult UnixTransport::run() {
  running_.store(true);
  while (!stop_.load() && listenFd_.load() >= 0) {
    logInfo(kTag, "Waiting for connection on %s", path_.c_str());
    if (acceptClient()) {
      logInfo(kTag, "Connected");
      serveClient();
    }
  }
  if (stop_.load()) {
    releaseClient(true);
    releaseListener();
  }
  running_.store(false);
  return stop_.load() ? result::ok : result::transportFailed;
}

bool UnixTransport::acceptClient() {
  for (;;) {
    const int listenFd = listenFd_.load();
    if (stop_.load() || listenFd < 0) {
      return false;
    }
    if (!pollAcceptable(listenFd, wakeFd_)) {
      drainWake(wakeFd_);
      continue;
    }
    sockaddr_un peerAddress{};
    socklen_t addressLength = sizeof peerAddress;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peerAddress), &addressLength,
                             SOCK_CLOEXEC);
    const int error = errno;
    if (stop_.load()) {
      if (fd >= 0) {
        ::close(fd);
      }
      return false;
    }
    if (fd < 0) {
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        continue;
      }
      logError(kTag, "Error accepting connection. Errno: %s (%u)", errnoText(error),
               static_cast<unsigned>(error));
      // A lasting failure (no descriptors left) would otherwise repeat at full speed.
      pollfd wake{wakeFd_, POLLIN, 0};
      ::poll(&wake, wakeFd_ >= 0 ? 1 : 0, kPollTimeoutMs);
      return false;
    }
    if (!isPermittedPeer(fd)) {
      ::close(fd);
      return false;
    }
    readAhead_.clear();
    clientFd_.store(fd);
    return true;
  }
}

bool UnixTransport::isPermittedPeer(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    const int error = errno;
    logError(kTag, "Could not read the peer's credentials. Errno: %s (%u)", errnoText(error),
             static_cast<unsigned>(error));
    return false;
  }
  if (credentials.uid != 0 && credentials.uid != ::geteuid()) {
    logWarn(kTag, "Refusing peer with uid %u", static_cast<unsigned>(credentials.uid));
    return false;
  }
  return true;
}

void UnixTransport::serveClient() {
  while (!stop_.load()) {
    const int fd = clientFd_.load();
    if (fd < 0) {
      return;
    }
    // Bytes already read ahead start the next frame without waiting for the socket.
    if (!readAhead_.empty()) {
      readFrame();
      continue;
    }
    switch (waitForPeer(fd)) {
      case PeerEvent::idle:
        break;
      case PeerEvent::failed: {
        const int error = errno;
        logError(kTag, "Something went wrong while polling fd. Errno %s (%u)", errnoText(error),
                 static_cast<unsigned>(error));
        closeRemote();
        break;
      }
      case PeerEvent::hangUp:
      case PeerEvent::dropped:
        closeRemote();
        break;
      case PeerEvent::input:
        readFrame();
        break;
    }
  }
}

UnixTransport::PeerEvent UnixTransport::waitForPeer(int fd) {
  if (!writeQueued(fd)) {
    return PeerEvent::dropped;
  }
  bool queued = false;
  {
    std::lock_guard lock(sendMutex_);
    queued = queueHead_ < queue_.size();
  }
  // A frame queued after this look wakes the poll through the wake-up event.
  pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (queued ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, kPollTimeoutMs);
  if (ready < 0) {
    return errno == EINTR ? PeerEvent::idle : PeerEvent::failed;
  }
  if ((fds[1].revents & POLLIN) != 0) {
    drainWake(wakeFd_);
  }
  // A hang-up wins over input: what the peer left unread is dropped with it.
  if ((fds[0].revents & POLLHUP) != 0) {
    return PeerEvent::hangUp;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    return PeerEvent::input;
  }
  return PeerEvent::idle;
}

bool UnixTransport::writeQueued(int fd) {
  std::lock_guard lock(sendMutex_);
  if (dropPeer_) {
    return false;  // logged by send
  }
  while (queueHead_ < queue_.size()) {
    const ssize_t count = ::send(fd, queue_.data() + queueHead_, queue_.size() - queueHead_,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      consumeQueued(static_cast<std::size_t>(count));
      lastTakenAt_ = Clock::now();
      continue;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    }
    const int error = errno;
    logError(kSocketTag, "Cannot send data. Errno: %s (%u)", errnoText(error),
             static_cast<unsigned>(error));
    return false;
  }
  const std::size_t waiting = queue_.size() - queueHead_;
  if (waiting > 0 && Clock::now() - lastTakenAt_ >= kStallLimit) {
    logError(kTag, "Disconnecting the peer: it has taken nothing for %lld s while %zu bytes wait",
             static_cast<long long>(kStallLimit.count()), waiting);
    return false;
  }
  return true;
}

void UnixTransport::consumeQueued(std::size_t count) {
  queueHead_ += count;
  if (queueHead_ == queue_.size()) {
    queue_.clear();
    queueHead_ = 0;
  } else if (queueHead_ >= queue_.size() / 2) {
    // Moves the unsent half to the front, so the queue's storage stays within twice its bound.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_));
    queueHead_ = 0;
  }
}

void UnixTransport::readFrame() {
  // The prefix is taken from the read-ahead bytes one at a time and ends at its final byte, so
  // what follows it stays there for the frame's body and the next frame.
  FrameLengthPrefix prefix;
  FrameLengthPrefix::State state = FrameLengthPrefix::State::incomplete;
  Clock::time_point lastByteAt = Clock::now();
  while (state == FrameLengthPrefix::State::incomplete) {
    if (!readAhead_.empty()) {
      state = prefix.add(readAhead_.takeByte());
      continue;
    }
    switch (readAhead(lastByteAt, !prefix.bytes().empty())) {
      case ReceiveResult::received:
        break;
      case ReceiveResult::stopped:
        return;
      case ReceiveResult::dropped:
        closeRemote();
        return;
      case ReceiveResult::peerClosed:
      case ReceiveResult::failed: {
        const int error = errno;
        logError(kTag, "No data available to read! Errno: %s (%u)", errnoText(error),
                 static_cast<unsigned>(error));
        closeRemote();
        return;
      }
    }
  }
  if (state == FrameLengthPrefix::State::invalid) {
    logError(kTag, "Could not decode message length");
    return;
  }

  const std::size_t frameSize = std::size_t{prefix.length()} + prefix.bytes().size();
  if (frameSize > kMaxFrameSize) {
    logError(kTag, "Refusing a frame of %zu bytes, the limit is %zu bytes", frameSize,
             kMaxFrameSize);
    closeRemote();
    return;
  }
  const ZeroedBuffer frame = allocateZeroed(frameSize);
  if (!frame) {
    logError(kTag, "No memory for a frame of %zu bytes", frameSize);
    closeRemote();
    return;
  }
  std::memcpy(frame.get(), prefix.bytes().data(), prefix.bytes().size());

  std::size_t held = prefix.bytes().size();
  while (held < frameSize) {
    const std::size_t missing = frameSize - held;
    if (!readAhead_.empty()) {
      held += readAhead_.takeInto({frame.get() + held, missing});
      continue;
    }
    // A short rest goes through the read-ahead buffer, so the heads of the frames behind it come
    // with the same receive; a long one straight into the frame.
    std::size_t received = 0;
    const ReceiveResult result =
        missing < ReceiveBuffer::kCapacity
            ? readAhead(lastByteAt, true)
            : receiveSome(frame.get() + held, missing, received, lastByteAt, true);
    if (result == ReceiveResult::received) {
      held += received;
      continue;
    }
    if (result == ReceiveResult::dropped) {
      closeRemote();
    } else if (result != ReceiveResult::stopped) {
      const int error = errno;
      logError(kTag, "Could not receive data. Errno: %s (%u)", errnoText(error),
               static_cast<unsigned>(error));
      closeRemote();
    }
    break;
  }
  if (held != frameSize) {
    logError(kTag, "Got an incomplete message! Got: %lu instead of %lu bytes",
             static_cast<unsigned long>(held), static_cast<unsigned long>(frameSize));
    return;
  }
  // The answers it sends are queued and written before the loop next receives or waits, so a
  // run of pipelined requests costs one write, not one each.
  consumer_->onData(frame.get(), frameSize);
}

UnixTransport::ReceiveResult UnixTransport::readAhead(Clock::time_point& lastByteAt,
                                                      bool frameStarted) {
  const std::span<std::uint8_t> room = readAhead_.room();
  std::size_t received = 0;
  const ReceiveResult result =
      receiveSome(room.data(), room.size(), received, lastByteAt, frameStarted);
  readAhead_.filled(received);
  return result;
}

UnixTransport::ReceiveResult UnixTransport::receiveSome(std::uint8_t* into, std::size_t wanted,
                                                        std::size_t& received,
                                                        Clock::time_point& lastByteAt,
                                                        bool frameStarted) {
  for (;;) {
    const int fd = clientFd_.load();
    if (stop_.load() || fd < 0) {
      return ReceiveResult::stopped;
    }
    // Before every receive, so that a peer that writes without pause still gets its answers.
    if (!writeQueued(fd)) {
      return ReceiveResult::dropped;
    }
    const ssize_t count = ::recv(fd, into, wanted, MSG_DONTWAIT);
    if (count > 0) {
      received = static_cast<std::size_t>(count);
      lastByteAt = Clock::now();
      return ReceiveResult::received;
    }
    if (count == 0) {
      errno = 0;
      return ReceiveResult::peerClosed;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return ReceiveResult::failed;
    }
    if (frameStarted && Clock::now() - lastByteAt >= kStallLimit) {
      logError(kTag, "Disconnecting the peer: it has sent nothing for %lld s inside a frame",
               static_cast<long long>(kStallLimit.count()));
      return ReceiveResult::dropped;
    }
    // The rest has not arrived yet: wait for it (a hang-up shows in the next receive).
    switch (waitForPeer(fd)) {
      case PeerEvent::failed:
        return ReceiveResult::failed;
      case PeerEvent::dropped:
        return ReceiveResult::dropped;
      case PeerEvent::input:
      case PeerEvent::hangUp:
      case PeerEvent::idle:
        break;
    }
  }
}

void UnixTransport::closeRemote() {
  logInfo(kTag, "Closing remote");
  readAhead_.clear();
  releaseClient(true);
}

bool UnixTransport::releaseClient(bool lockQueue) {
  int taken = -1;
  if (lockQueue) {
    std::lock_guard lock(sendMutex_);
    std::vector<std::uint8_t>().swap(queue_);  // its storage may have grown to the bound
    queueHead_ = 0;
    dropPeer_ = false;
    taken = clientFd_.exchange(-1);
  } else {
    taken = clientFd_.exchange(-1);
  }
  if (taken < 0) {
    return true;
  }
  return ::close(taken) == 0;
}

bool UnixTransport::releaseListener() {
  const int fd = listenFd_.exchange(-1);
  if (fd < 0) {
    return true;
  }
  return ::close(fd) == 0;
}

RpcResult UnixTransport::close() {
  stop_.store(true);
  wake();
  bool closed = true;
  if (!running_.load()) {
    // No loop is using the sockets. The send mutex is not taken: this may run in a signal
    // handler that interrupted its holder.
    closed = releaseClient(false);
    closed = releaseListener() && closed;
  }
  if (ownsSocketFile_.exchange(false)) {
    removeSocketFile();
  }
  return closed ? result::ok : result::transportFailed;
}

void UnixTransport::removeSocketFile() const {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
    ::unlink(path_.c_str());
  }
}

void UnixTransport::wake() const {
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
}

RpcResult UnixTransport::send(const std::uint8_t* bytes, std::size_t length) {
  std::lock_guard lock(sendMutex_);
  if (clientFd_.load() < 0 || dropPeer_) {
    logError(kTag, "Cannot send data. No connection.");
    return result::transportFailed;
  }
  if (length == 0) {
    return result::ok;
  }
  const std::size_t waiting = queue_.size() - queueHead_;
  if (length > kMaxQueuedBytes - waiting) {
    logError(kTag, "Disconnecting the peer: %zu bytes would wait for it, the limit is %zu bytes",
             waiting + length, kMaxQueuedBytes);
    dropPeer_ = true;
    queue_.clear();
    queueHead_ = 0;
    wake();
    return result::transportFailed;
  }
  if (waiting == 0) {
    // The peer's time to take something starts with the first frame that waits for it.
    lastTakenAt_ = Clock::now();
    queue_.clear();
    queueHead_ = 0;
    // The loop polls for room to write only when it saw frames waiting: tell it.
    wake();
  }
  queue_.insert(queue_.end(), bytes, bytes + length);
  return result::ok;
}

}  // namespace rpc
