// One execute step's use of the caching daemon: the connection through librrd's client, bounded
// in time.
//
// librrd's client has no time-out of its own: its socket is blocking and private to it, and its
// reader takes a failed receive (what a socket time-out or an interrupting signal would cause)
// for a length, so neither may be used. It does handle the end of the stream, so a call that has
// run for kDaemonCallLimit has the daemon connection shut down under it: librrd then fails the
// call and drops the connection, and the next call connects afresh. The connection is found as
// this process's socket whose peer is the daemon's unix socket. Not bounded: a network address,
// and a connect() that blocks because the daemon's listen queue is full.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "addons/rrd-addon/librrd_support.hpp"

namespace rrd_addon {

inline constexpr std::chrono::seconds kDaemonCallLimit{10};

// The unix socket path that librrd connects to for `address` ("unix:/path" or "/path"), or "".
inline std::string unixSocketPath(const char* address) {
  if (address == nullptr) return "";
  if (std::strncmp(address, "unix:", 5) == 0) return address + 5;
  return address[0] == '/' ? address : "";
}

// Shuts down, for reading and writing, every socket of this process connected to the unix
// socket `path`.
inline void shutDownConnectionsTo(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == dirfd(fds)) continue;
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path)) {
      continue;
    }
    const std::size_t room = length - offsetof(sockaddr_un, sun_path);
    if (path == std::string(peer.sun_path, strnlen(peer.sun_path, room))) shutdown(fd, SHUT_RDWR);
  }
  closedir(fds);
}

// How many times a watch has shut daemon connections down, in this process. A call that fails
// while this moves failed because a daemon call went unanswered for the limit: its own, or one
// it waited behind for librrd's connection.
inline std::atomic<unsigned long>& daemonShutdowns() {
  static std::atomic<unsigned long> count{0};
  return count;
}

// Thread: one worker thread (the execute step that owns it); its watcher is a thread of its own
// that only shuts sockets down.
class DaemonCall {
 public:
  // Asks librrd to connect to `daemon` (empty: no address, so librrd's default applies), unless
  // `skip`, and starts the watch over the call. A failed connect is not an error here.
  explicit DaemonCall(const char* daemon, bool skip = false)
      : address_(daemon[0] == '\0' ? nullptr : daemon) {
    if (skip) return;
    shutdownsAtStart_ = daemonShutdowns().load();
    const char* effective = address_ != nullptr ? address_ : std::getenv("RRDCACHED_ADDRESS");
    if (const std::string path = unixSocketPath(effective); !path.empty()) {
      watch_ = std::make_unique<Watch>(path);
    }
    rrdc_connect(address_);
    connected_ = rrdc_is_connected(address_) != 0;
  }

  // Whether the daemon calls of the step go to the daemon (librrd keeps one process-wide
  // connection and serialises its use across threads).
  bool connected() const { return connected_; }

  // True when the step found no connection because a stuck daemon's connection was shut down
  // while it waited for librrd: it fails with failureText() rather than going to the file.
  bool stalled() const { return !connected_ && timedOut(); }

  // The failure text of a failed librrd call: the time-out when a watch ended it, else librrd's.
  std::string failureText() const {
    if (timedOut()) {
      return "rrdcached at " + std::string(address_ != nullptr ? address_ : watch_->path()) +
             " did not answer within " + std::to_string(kDaemonCallLimit.count()) + " s";
    }
    return rrdErrorText();
  }

 private:
  // Waits out the limit, then shuts the daemon connection down, and again every 100 ms while
  // the call goes on (librrd may connect again within one call).
  class Watch {
   public:
    explicit Watch(std::string path)
        : path_(std::move(path)), thread_([this](std::stop_token stop) { run(stop); }) {}

    const std::string& path() const { return path_; }

   private:
    void run(std::stop_token stop) {
      std::unique_lock lock(mutex_);
      auto wakeAt = std::chrono::steady_clock::now() + kDaemonCallLimit;
      while (!wake_.wait_until(lock, stop, wakeAt, [] { return false; }) &&
             !stop.stop_requested()) {
        daemonShutdowns().fetch_add(1);
        shutDownConnectionsTo(path_);
        wakeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      }
    }

    const std::string path_;
    std::mutex mutex_;  // for wake_ only
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: stopped and joined before the members above go
  };

  bool timedOut() const { return watch_ && daemonShutdowns().load() != shutdownsAtStart_; }

  const char* address_;
  bool connected_ = false;
  unsigned long shutdownsAtStart_ = 0;
  std::unique_ptr<Watch> watch_;
};

}  // namespace rrd_addon
