/*
 * Starts a program directly, without a shell, and gathers its standard output and error in one
 * string through a shared pipe. After reading, the child is reaped and its wait status becomes a
 * single number. The checked variant turns any non-zero number into an exception that carries the
 * output, and `splitWords` cuts such output into words for callers.
 */
#include "platform/posix/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace platform::posix {

namespace {

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Follows the shell's convention: a child ended by signal 9 gives 137, so it cannot pass for
  // success.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) throw std::invalid_argument("runProgram: empty argv");
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. The copies that dup2 makes on
  // its standard output and error do not inherit the flag and stay open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent also gives up its write end here; while it held one, the read loop would never see
  // end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // `posix_spawnp` returns the error number itself, so errno is not used.
  if (spawned != 0) {
    ::close(pipeFds[0]);
    throw std::system_error(spawned, std::generic_category(), "spawn " + argv[0]);
  }

  ProgramResult result;
  result.pid = pid;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buffer[4096];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    // End of file comes when the last write end closes, which includes ones inherited by the
    // child's own children.
    if (got == 0) break;
    if (got > 0) result.output.append(buffer, static_cast<size_t>(got));
    if (got < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  ::close(pipeFds[0]);
  // The kill comes before the wait so that the wait can end, and the exception comes after it so
  // that no zombie is left.
  if (timedOut) ::kill(pid, SIGKILL);
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) throw std::runtime_error("timed out: " + joined(argv));
  result.exitStatus = statusOf(waitStatus);
  return result;
}

void runProgramChecked(const std::vector<std::string>& argv) {
  const ProgramResult result = runProgram(argv);
  if (result.exitStatus != 0) {
    throw std::runtime_error(joined(argv) + " failed (" + std::to_string(result.exitStatus) +
                             "): " + result.output);
  }
}

std::vector<std::string> splitWords(const std::string& text) {
  // Extraction skips runs of whitespace, so blank text gives an empty list, which namespace
  // removal takes as "no processes left".
  std::istringstream stream(text);
  std::vector<std::string> result;
  for (std::string word; stream >> word;) result.push_back(word);
  return result;
}

}  // namespace platform::posix
