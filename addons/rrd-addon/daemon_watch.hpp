// The time bound on calls to the caching daemon: one watcher thread per process holds the
// deadlines of all daemon calls in flight and ends a call's daemon connection when it has run for
// kDaemonCallLimit.
//
// librrd's client has no time-out of its own: its socket is blocking and private to it, and its
// reader takes a failed receive (what a socket time-out or an interrupting signal would cause)
// for a length, so neither may be used. Nor may the end of the stream alone: librrd reads a line
// until its newline and, holding part of one, asks again after each end of stream without end
// (a daemon that sent "0" and went silent kept a thread spinning). So the watcher puts, in place
// of the stuck socket under librrd's descriptor, a socket that holds one newline and then ends:
// a part line is finished, and every later read sees the end at the start of a line, which
// librrd fails on and answers by dropping the connection; the next call connects afresh. The
// stuck socket is then shut down, which wakes a receive or send blocked on it. The connection is
// found as this process's socket, without a name of its own, whose peer is the daemon's unix
// socket.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace rrd_addon {

inline constexpr std::chrono::seconds kDaemonCallLimit{10};

// The failure text of a daemon call that `address` left unanswered for kDaemonCallLimit.
inline std::string timeOutText(const std::string& address) {
  return "rrdcached at " + address + " did not answer within " +
         std::to_string(kDaemonCallLimit.count()) + " s";
}

// How often a call past the limit has its connection ended again (librrd may connect again
// within one call).
inline constexpr std::chrono::milliseconds kDaemonEndRepeat{100};

// Whether `fd` is a socket of librrd's connected to the unix socket `path`: librrd leaves its
// sockets without a name of their own; the addon's own connections have one.
inline bool isConnectedTo(int fd, const std::string& path) {
  sockaddr_un own{};
  socklen_t ownLength = sizeof own;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
      ownLength > sizeof(sa_family_t)) {
    return false;
  }
  sockaddr_un peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path)) {
    return false;
  }
  const std::size_t room = length - offsetof(sockaddr_un, sun_path);
  return path == std::string(peer.sun_path, strnlen(peer.sun_path, room));
}

// Puts, under the descriptor `fd`, a socket that holds one newline and then ends, and shuts the
// socket that was there down. Leaves `fd` alone when it no longer is a socket connected to `path`
// (librrd may have closed it and the number been reused) or when no socket can be made. The look
// is taken on a copy a few instructions before the swap, while librrd holds the connection in a
// call that has run for the limit, so that the number changes hands in between is not excluded,
// only unlikely.
inline void endConnection(int fd, const std::string& path) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const bool written = send(ends[1], "\n", 1, MSG_NOSIGNAL) == 1;
  close(ends[1]);
  // Kept across the swap, to wake a call blocked on the stuck socket.
  const int stuck = written ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (stuck >= 0 && isConnectedTo(stuck, path) && dup3(ends[0], fd, O_CLOEXEC) == fd) {
    shutdown(stuck, SHUT_RDWR);
  }
  if (stuck >= 0) close(stuck);
  close(ends[0]);
}

// Ends, as endConnection() does, every connection of librrd's to the unix socket `path`.
inline void endConnectionsTo(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == dirfd(fds)) continue;
    if (isConnectedTo(fd, path)) endConnection(fd, path);
  }
  closedir(fds);
}

// How many times the watcher has ended daemon connections, in this process. A call that fails
// while this moves failed because a daemon call went unanswered for the limit: its own, or one it
// waited behind for librrd's connection.
inline std::atomic<unsigned long>& daemonTimeOuts() {
  static std::atomic<unsigned long> count{0};
  return count;
}

class WatchedCall;

// Thread: one watcher thread of its own, started by the first watched call and stopped and joined
// by the destructor; watch and unwatch come from the worker threads. Owned jointly by every Node
// environment that loaded the addon (so that calls one after another share the thread) and by
// every call it watches (so that it outlives the environment that started the call).
class DaemonWatcher {
 public:
  DaemonWatcher() = default;
  DaemonWatcher(const DaemonWatcher&) = delete;
  DaemonWatcher& operator=(const DaemonWatcher&) = delete;

  // The process's watcher: the one that lives, or a new one when none does.
  static std::shared_ptr<DaemonWatcher> shared() {
    // Never destroyed: worker threads may still start daemon calls while the process exits.
    static auto& slot = *new Slot;
    std::lock_guard lock(slot.mutex);
    std::shared_ptr<DaemonWatcher> watcher = slot.current.lock();
    if (watcher == nullptr) slot.current = watcher = std::make_shared<DaemonWatcher>();
    return watcher;
  }

 private:
  friend class WatchedCall;
  using Clock = std::chrono::steady_clock;
  // The calls in flight by the time their connection is to be ended next, soonest first.
  using Deadlines = std::multimap<Clock::time_point, WatchedCall*>;

  struct Slot {
    std::mutex mutex;
    std::weak_ptr<DaemonWatcher> current;
  };

  // Any thread. Ends `call`'s connections from `due` on, until unwatch(call).
  void watch(WatchedCall& call, Clock::time_point due);
  // Any thread. Ends the watch of `call`; an ending in progress is over when this returns.
  void unwatch(WatchedCall& call);
  // Watcher thread, holding mutex_: ends the connections of the calls past their time.
  void endOverdue();
  void run(std::stop_token stop);

  std::mutex mutex_;  // guards everything below, and each watched call's `position_`
  std::condition_variable_any wake_;
  Deadlines deadlines_;
  Clock::time_point wakeAt_ = Clock::time_point::max();  // the thread's next wake; max: idle
  std::jthread thread_;  // last: stopped and joined before the members above go
};

// One daemon call under the watch, from construction to destruction.
// Thread: the worker thread of the call; the watcher reads it under its mutex and sets `overdue_`.
class WatchedCall {
 public:
  // Starts the watch of a call to the daemon at the unix socket `path`.
  WatchedCall(std::shared_ptr<DaemonWatcher> watcher, std::string path)
      : watcher_(std::move(watcher)), path_(std::move(path)) {
    watcher_->watch(*this, DaemonWatcher::Clock::now() + kDaemonCallLimit);
  }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
  ~WatchedCall() { watcher_->unwatch(*this); }

  // The daemon's unix socket path.
  const std::string& path() const { return path_; }

  // Whether the call has run past its limit, so that the watcher has ended its connections: what
  // librrd made of the ended connection is no answer of the daemon, even when it is a success.
  bool overdue() const { return overdue_.load(); }

 private:
  friend class DaemonWatcher;

  const std::shared_ptr<DaemonWatcher> watcher_;
  const std::string path_;
  DaemonWatcher::Deadlines::iterator position_;  // in the watcher's deadlines, under its mutex
  std::atomic<bool> overdue_{false};
};

inline void DaemonWatcher::watch(WatchedCall& call, Clock::time_point due) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  call.position_ = deadlines_.emplace(due, &call);
  // The thread sleeps until wakeAt_; only a deadline before that needs it to wake early.
  if (due < wakeAt_) {
    wakeAt_ = due;
    wake_.notify_one();
  }
}

inline void DaemonWatcher::unwatch(WatchedCall& call) {
  std::lock_guard lock(mutex_);
  deadlines_.erase(call.position_);
}

inline void DaemonWatcher::endOverdue() {
  const Clock::time_point now = Clock::now();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    Deadlines::node_type due = deadlines_.extract(deadlines_.begin());
    WatchedCall& call = *due.mapped();
    call.overdue_.store(true);
    daemonTimeOuts().fetch_add(1);
    endConnectionsTo(call.path());
    due.key() = now + kDaemonEndRepeat;
    call.position_ = deadlines_.insert(std::move(due));
  }
}

inline void DaemonWatcher::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    endOverdue();
    wakeAt_ = deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first;
    const Clock::time_point planned = wakeAt_;
    const auto moved = [&] { return wakeAt_ != planned; };
    if (planned == Clock::time_point::max()) {
      wake_.wait(lock, stop, moved);
    } else {
      wake_.wait_until(lock, stop, planned, moved);
    }
  }
}

}  // namespace rrd_addon
