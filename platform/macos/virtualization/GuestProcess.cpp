/*
 * Starts a guest program in its own process group and makes sure that the whole group ends with
 * it. The constructor spawns the program and then starts a reaper thread, which waits for the
 * exit, kills what is left of the group, collects the status and calls the exit handler. The mutex
 * ties the group kill to the reaped flag, so the destructor never signals a pid that has already
 * been released.
 */
#include "platform/macos/virtualization/GuestProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/UniqueFd.h"

namespace platform::macos {

GuestProcess::GuestProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int consoleFd, ExitHandler onExit, int inheritedFd)
    : onExit_(std::move(onExit)) {
  // A copy above the standard descriptors, so that dup2 below always clears close-on-exec.
  posix::UniqueFd inherited(inheritedFd >= 0 ? ::fcntl(inheritedFd, F_DUPFD_CLOEXEC, 10) : -1);
  if (inheritedFd >= 0 && !inherited.valid()) {
    throw std::system_error(errno, std::generic_category(), "The guest program could not be started");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (consoleFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, consoleFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, consoleFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // dup2 leaves the target open across exec, while the copy it came from closes itself there.
  if (inherited.valid()) posix_spawn_file_actions_adddup2(&actions, inherited.get(), kInheritedFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  // Ignored signals and the signal mask are inherited across exec, so both are reset and the guest
  // does not start with the host's settings.
  sigfillset(&defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Zero makes the child leader of a new group whose id is its own pid, which is what lets
  // kill(-pid_) reach its descendants in that group.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  // These pointers borrow from argv, which must hold at least the program's name, since args[0] is
  // what gets looked up in PATH.
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  const int spawned = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "The guest program could not be started");
  // Started last, when pid_ is known and nothing after it can throw with a thread still to join.
  reaper_ = std::thread([this] { reap(); });
}

GuestProcess::~GuestProcess() {
  {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }
  // The exit handler runs on this thread, so it must not destroy the GuestProcess: a thread cannot
  // join itself.
  reaper_.join();
}

bool GuestProcess::waitForExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // True once the guest is reaped, which may be before the exit handler has finished.
  return reapedChanged_.wait_for(lock, timeout, [this] { return reaped_; });
}

// On the reaper thread: waits for the guest without reaping it (so its pid and group id stay
// reserved), ends the rest of its group, then reaps it and reports.
void GuestProcess::reap() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    // Held across the kill and the reap so that the destructor sees either a pid still reserved or
    // reaped_ set. The guest has already exited, so waitpid does not block under the lock.
    std::lock_guard lock(mutex_);
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  reapedChanged_.notify_all();
  // Called without the lock, so the handler may use waitForExit. It receives the raw wait status,
  // to be read with WIFEXITED and its companions.
  if (onExit_) onExit_(status);
}

}  // namespace platform::macos
