#include "guest-agent/SystemctlRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "guest-agent/UniqueFd.h"
#include "common/text/Utf8.h"
#include "guest-agent/Utf8Text.h"

extern char** environ;

namespace guest_agent {
namespace {

SystemctlResult startFailure(int error) {
  return {-1, std::string("Failed to execute systemctl: ") + std::strerror(error)};
}

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

std::int32_t waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

// Spawn settings that give the child default signal handling and an empty signal mask, whatever
// the agent itself blocks or ignores.
struct DefaultSignals {
  posix_spawnattr_t attributes;
  DefaultSignals() {
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

SystemctlRunner::SystemctlRunner(std::string program) : program_(std::move(program)) {}

SystemctlResult SystemctlRunner::runSystemctl(const std::vector<std::string>& arguments) const {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return startFailure(errno);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program_.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  DefaultSignals signals;
  pid_t child = -1;
  const int spawnError =
      ::posix_spawn(&child, program_.c_str(), &actions, &signals.attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) return startFailure(spawnError);

  // Only the child may hold the write end now, so the read below ends when the child is done.
  writeEnd.reset();
  const std::string bytes = readToEnd(readEnd.get());
  const std::int32_t exitCode = waitForExit(child);
  return {exitCode, norvo::text::isValidUtf8(bytes) ? trimWhitespaceAndNewlines(bytes) : std::string()};
}

}  // namespace guest_agent
