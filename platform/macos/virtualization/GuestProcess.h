#pragma once
// The guest program of a stand-in machine: spawned (posix_spawn, never fork: gRPC threads may
// exist) in a process group of its own, with its console on a given descriptor, and watched by
// a reaper thread that reports its end once. When the guest ends, whatever is left of its
// process group ends with it, as a machine's processes do.
//
// Thread safety: the object is used by one thread at a time; the exit handler runs on the
// reaper thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::macos {

class GuestProcess {
 public:
  // Receives the guest's wait status (see waitpid) on the reaper thread.
  using ExitHandler = std::function<void(int waitStatus)>;

  // Runs argv[0] with `argv` and exactly `environment` ("NAME=value" entries); standard input
  // from /dev/null, standard output and error to `consoleFd`, and `inheritedFd` (when not -1) as
  // its descriptor kInheritedFd. Throws std::system_error when the program cannot be started.
  GuestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int consoleFd,
               ExitHandler onExit, int inheritedFd = -1);

  static constexpr int kInheritedFd = 3;
  // Kills the process group if the guest still runs and waits for the reaper; the exit handler
  // has run (or runs now) before this returns.
  ~GuestProcess();
  GuestProcess(const GuestProcess&) = delete;
  GuestProcess& operator=(const GuestProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the guest to end by itself; true when it has.
  bool waitForExit(std::chrono::milliseconds timeout);

 private:
  void reap();

  pid_t pid_ = -1;
  ExitHandler onExit_;
  std::mutex mutex_;
  std::condition_variable reapedChanged_;
  bool reaped_ = false;  // Protected by mutex_; once true, pid_ may name another process
  std::thread reaper_;
};

}  // namespace platform::macos
