// A connection of the addon's own to the caching daemon, for an exchange that librrd's client
// cannot bound: lines sent and received under one deadline, each line at most kDaemonLineLimit
// bytes. It takes librrd's address forms ("unix:/path", "/path", "host", "host:port",
// "[v6 address]:port") and gives librrd's failure text when it cannot connect. Not bounded in
// time, as with librrd: resolving a network name, and a connect() that blocks because the
// daemon's listen queue is full.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "addons/rrd-addon/daemon_watch.hpp"
#include "addons/rrd-addon/librrd_support.hpp"

namespace rrd_addon {

// The longest line, newline included, either side sends (librrd's command buffer).
inline constexpr std::size_t kDaemonLineLimit = RRD_CMD_MAX;

// Thread: one worker thread, from connect to destruction.
class DaemonConnection {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome { done, timedOut, closed, tooLong };

  // Connects to `address` (a unix socket or a network address); `deadline` bounds every send and
  // receive that follows. connected() tells whether it worked, failureText() why not.
  DaemonConnection(const std::string& address, Clock::time_point deadline) : deadline_(deadline) {
    const int error =
        isUnixAddress(address) ? connectUnix(unixPath(address)) : connectNetwork(address);
    if (error != 0) failure_ = "Unable to connect to rrdcached: " + systemErrorText(error);
  }
  DaemonConnection(const DaemonConnection&) = delete;
  DaemonConnection& operator=(const DaemonConnection&) = delete;
  ~DaemonConnection() {
    if (fd_ >= 0) close(fd_);
  }

  bool connected() const { return fd_ >= 0; }

  // Why the connection could not be made, in librrd's words ("" once connected).
  const std::string& failureText() const { return failure_; }

  // Sends all of `text`: done, timedOut, or closed when the connection failed.
  Outcome send(std::string_view text) {
    while (!text.empty()) {
      if (!await(POLLOUT)) return endOfWait();
      const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno != EAGAIN && errno != EINTR) return Outcome::closed;
      if (sent > 0) text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return Outcome::done;
  }

  // Reads the next line into `line`, without its CR and LF: done, timedOut, closed when the
  // connection ended or failed first, or tooLong for a line of more than kDaemonLineLimit bytes
  // (not read past its limit).
  Outcome readLine(std::string& line) {
    line.clear();
    while (true) {
      if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
        if (end + 1 > kDaemonLineLimit) return Outcome::tooLong;
        line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        return Outcome::done;
      }
      if (buffered_.size() >= kDaemonLineLimit) return Outcome::tooLong;
      if (!await(POLLIN)) return endOfWait();
      char chunk[kDaemonLineLimit];
      const ssize_t got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got == 0) return Outcome::closed;
      if (got < 0 && errno != EAGAIN && errno != EINTR) return Outcome::closed;
      if (got > 0) buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  static bool isUnixAddress(const std::string& address) {
    return address.starts_with("unix:") || address.starts_with("/");
  }
  static std::string unixPath(const std::string& address) {
    return address.starts_with("unix:") ? address.substr(5) : address;
  }

  // 0, or the errno of the failure.
  int connectUnix(const std::string& path) {
    sockaddr_un peer{};
    if (path.size() >= sizeof peer.sun_path) return ENAMETOOLONG;
    peer.sun_family = AF_UNIX;
    std::memcpy(peer.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    // A name of the kernel's choosing marks the socket as the addon's own: the daemon watcher
    // ends librrd's connections only, whose sockets have none.
    const sockaddr_un unnamed{.sun_family = AF_UNIX, .sun_path = {}};
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&unnamed), sizeof(sa_family_t)) != 0) {
      return dropWith(errno);
    }
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
      return dropWith(errno);
    return 0;
  }

  // 0, or the errno of the last failure (EHOSTUNREACH when the name resolves to nothing usable).
  int connectNetwork(const std::string& address) {
    std::string host = address, port = RRDCACHED_DEFAULT_PORT;
    if (host.starts_with("[")) {
      const std::size_t close = host.find(']');
      if (close == std::string::npos) return EINVAL;
      if (close + 1 < host.size()) {
        if (host[close + 1] != ':') return EINVAL;
        port = host.substr(close + 2);
      }
      host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return EHOSTUNREACH;
    int error = EHOSTUNREACH;
    for (const addrinfo* at = found; at != nullptr && fd_ < 0; at = at->ai_next) {
      fd_ = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
      if (fd_ < 0) {
        error = errno;
      } else if (connect(fd_, at->ai_addr, at->ai_addrlen) != 0) {
        error = dropWith(errno);
      }
    }
    freeaddrinfo(found);
    return fd_ >= 0 ? 0 : error;
  }

  int dropWith(int error) {
    close(fd_);
    fd_ = -1;
    return error;
  }

  // Why a wait for the socket ended without it being ready.
  Outcome endOfWait() const {
    return Clock::now() >= deadline_ ? Outcome::timedOut : Outcome::closed;
  }

  // Waits until the socket is ready for `events`; false when the deadline passed first or the
  // socket failed.
  bool await(short events) {
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      pollfd watched{fd_, events, 0};
      const int ready = poll(&watched, 1, static_cast<int>(left.count()));
      if (ready > 0) return (watched.revents & (events | POLLHUP)) != 0;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  const Clock::time_point deadline_;
  int fd_ = -1;
  std::string failure_;
  std::string buffered_;  // received, not yet read as lines
};

}  // namespace rrd_addon
