// One execute step's use of the caching daemon: the connection through librrd's client, bounded
// in time by the process's daemon watcher. Not bounded: a network address, and a connect() that
// blocks because the daemon's listen queue is full.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "addons/rrd-addon/daemon_watch.hpp"
#include "addons/rrd-addon/librrd_support.hpp"

namespace rrd_addon {

// The unix socket path that librrd connects to for `address` ("unix:/path" or "/path"), or "".
inline std::string unixSocketPath(const char* address) {
  if (address == nullptr) return "";
  if (std::strncmp(address, "unix:", 5) == 0) return address + 5;
  return address[0] == '/' ? address : "";
}

// Thread: one worker thread (the execute step that owns it); the watcher's thread only ends its
// connection.
class DaemonCall {
 public:
  // Asks librrd to connect to `daemon` (empty: no address, so librrd's default applies), unless
  // `skip`, and starts the watch over the call. A failed connect is not an error here.
  explicit DaemonCall(const char* daemon, bool skip = false)
      : address_(daemon[0] == '\0' ? nullptr : daemon) {
    if (skip) return;
    timeOutsAtStart_ = daemonTimeOuts().load();
    const char* effective = address_ != nullptr ? address_ : std::getenv("RRDCACHED_ADDRESS");
    if (const std::string path = unixSocketPath(effective); !path.empty()) {
      watch_.emplace(DaemonWatcher::shared(), path);
    }
    rrdc_connect(address_);
    connected_ = rrdc_is_connected(address_) != 0;
  }

  // Whether the daemon calls of the step go to the daemon (librrd keeps one process-wide
  // connection and serialises its use across threads).
  bool connected() const { return connected_; }

  // True when the step found no connection because a stuck daemon's connection was ended while
  // it waited for librrd: it fails with failureText() rather than going to the file.
  bool stalled() const { return !connected_ && timedOut(); }

  // True when the call ran past its limit: it fails with failureText() whatever librrd returned.
  bool overdue() const { return watch_ && watch_->overdue(); }

  // The failure text of a failed librrd call: the time-out when a watch ended it, else librrd's.
  std::string failureText() const {
    if (timedOut()) return timeOutText(address_ != nullptr ? address_ : watch_->path());
    return rrdErrorText();
  }

 private:
  bool timedOut() const { return watch_ && daemonTimeOuts().load() != timeOutsAtStart_; }

  const char* address_;
  bool connected_ = false;
  unsigned long timeOutsAtStart_ = 0;
  std::optional<WatchedCall> watch_;
};

}  // namespace rrd_addon
