/*
 * Spawns a child with its three standard streams on pipes and serves them from one poll loop, so
 * output on one stream is collected while the other is quiet. Environment and arguments are first
 * built as strings, then as the null-ended pointer arrays that posix_spawn takes. Normally the
 * loop ends once both outputs reach end of file and the input is closed; the child is then reaped
 * and its wait status turned into one number.
 */
#include "host-app/vm/tests/RunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace norvo::vm::testing {

namespace {

// Splits at the first '=', so "A=b=c" is the variable A with value "b=c". The map keeps one value
// per name: a change replaces the inherited value, and a later change beats an earlier one.
// "NAME=" sets an empty value, whereas "NAME" erases the variable.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& change : changes) {
    const size_t equals = change.find('=');
    if (equals == std::string::npos) {
      variables.erase(change);
    } else {
      variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings' own storage, so `strings` must outlive the result and stay
// unmodified. The closing null is how posix_spawn finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::string_view input, std::chrono::milliseconds timeout) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe descriptors themselves out of the child; the dup2 copies at 0, 1
  // and 2 lack the flag and survive. Otherwise the child would hold the write end of its own input
  // and never see it end.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = childEnvironment(environment);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, pointers(arguments).data(),
                                    pointers(variables).data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself, which is why strerror gets `spawned` and not
  // errno.
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  // Writing to a child that has stopped reading must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  ProcessResult result{-1, {}, {}};
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts the output pipes that have not reached end of file yet.
  int open = 2;
  while (open > 0 || inFd >= 0) {
    // Recomputed on each round, so an interrupted or partly used wait does not extend the
    // deadline. The cast truncates: less than one millisecond left counts as 0 and is a time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      if (inFd >= 0) ::close(inFd);
      ::close(out[0]);
      ::close(err[0]);
      throw std::runtime_error(argv[0] + " did not finish in time");
    }
    // poll skips entries with a negative descriptor and reports no events for them, so a stream
    // set to -1 simply drops out.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left to read may report POLLHUP without POLLIN; the read then
      // returns 0 and the stream is closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open;
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(inFd, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // A failed write, such as EPIPE from a child that closed its input, drops the rest of the
      // input instead of failing the run.
      if (n < 0 && errno != EINTR) input = {};
      if (input.empty()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by SIGKILL (9) gives 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace norvo::vm::testing
