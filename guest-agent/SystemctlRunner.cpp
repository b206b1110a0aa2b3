#include "guest-agent/SystemctlRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "guest-agent/UniqueFd.h"
#include "common/text/Utf8.h"
#include "guest-agent/Utf8Text.h"

extern char** environ;

namespace guest_agent {
namespace {

SystemctlResult startFailure(int error) {
  return {-1, std::string("Failed to execute systemctl: ") + std::strerror(error)};
}

namespace asio = boost::asio;

// Reads the pipe until its end or until it is cancelled.
asio::awaitable<std::string> readToEnd(asio::posix::stream_descriptor& pipe) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    boost::system::error_code error;
    const std::size_t count = co_await pipe.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    bytes.append(buffer, count);
    if (error && error != asio::error::interrupted) co_return bytes;
  }
}

// Waits until the child has ended (its pidfd turns readable), then reaps it. The pidfd is
// watched only from here on, so its one readiness edge cannot pass before the wait is queued.
asio::awaitable<std::int32_t> waitForExit(pid_t child, int processFd) {
  if (processFd >= 0) {
    asio::posix::stream_descriptor exitEvent(co_await asio::this_coro::executor, processFd);
    boost::system::error_code error;
    co_await exitEvent.async_wait(asio::posix::stream_descriptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, error));
    exitEvent.release();  // the caller keeps owning the descriptor
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) co_return -1;
  }
  if (WIFEXITED(status)) co_return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) co_return WTERMSIG(status);
  co_return -1;
}

// The pidfd calls by number: the C library's wrappers are not declared for C++ everywhere.
int openProcessFd(pid_t child) { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); }
void killProcess(int processFd) { ::syscall(SYS_pidfd_send_signal, processFd, SIGKILL, nullptr, 0); }

// Removes the handler a run installed, however the run ends.
struct CancellationScope {
  protocol::CallCancellation& cancellation;
  ~CancellationScope() { cancellation.clear(); }
};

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

asio::awaitable<SystemctlResult> SystemctlRunner::runSystemctl(
    std::vector<std::string> arguments, protocol::CallCancellation& cancellation) const {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) co_return startFailure(errno);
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
  if (spawnError != 0) co_return startFailure(spawnError);

  // Only the child may hold the write end now, so the read below ends when the child is done.
  writeEnd.reset();
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, readEnd.release());
  // The pidfd names this child for good, so the kill cannot reach another process that reuses
  // its number. Without one (a kernel before 5.3) the final waitpid blocks instead.
  const UniqueFd processFd(openProcessFd(child));
  const CancellationScope scope{cancellation};
  cancellation.onCancel([&] {
    if (processFd.valid()) {
      killProcess(processFd.get());
    } else {
      ::kill(child, SIGKILL);
    }
    // A grandchild may still hold the pipe; the answer must not wait for it.
    boost::system::error_code ignored;
    pipe.cancel(ignored);
  });
  const std::string bytes = co_await readToEnd(pipe);
  const std::int32_t exitCode = co_await waitForExit(child, processFd.get());
  co_return SystemctlResult{exitCode, norvo::text::isValidUtf8(bytes) ? trimWhitespaceAndNewlines(bytes) : std::string()};
}

}  // namespace guest_agent
