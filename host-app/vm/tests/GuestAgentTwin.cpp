#include "host-app/vm/tests/GuestAgentTwin.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace norvo::vm::testing {

namespace {

// Makes a real connection, since a socket file left behind by a killed twin still exists but
// refuses connections.
bool acceptsConnections(const std::filesystem::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy() adds no terminator; the zeroed struct supplies it, because at least the last byte of
  // sun_path is never written.
  socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

GuestAgentTwin::GuestAgentTwin(std::filesystem::path socketPath, std::filesystem::path systemctl)
    : socketPath_(std::move(socketPath)), systemctl_(std::move(systemctl)) {}

GuestAgentTwin::~GuestAgentTwin() { kill(); }

void GuestAgentTwin::start() {
  const std::string program = NORVO_GUEST_AGENT_TWIN;
  const std::string socket = socketPath_.string();
  const std::string systemctl = systemctl_.string();
  const std::string log = (socketPath_.parent_path() / "guest-agent.log").string();
  // setpriv makes the twin die with the thread that started it, so a crashed test leaves no twin
  // behind holding its output open; the twin's own output goes to a log beside its socket.
  const char* argv[] = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--", program.c_str(),
                        socket.c_str(), "--systemctl", systemctl.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order added, so stderr is duplicated from stdout after that already
  // points at the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // setpriv replaces itself with the twin, so pid_ is the twin's own process id.
  const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // A failed spawn leaves the pid unspecified, and kill() must not signal such a number.
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!acceptsConnections(socketPath_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      // pid_ still holds the child here, so kill() or the destructor ends it.
      throw std::runtime_error("the guest agent twin does not listen on " + socket);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void GuestAgentTwin::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Once reaped, the number may be given to another process, so it must be forgotten.
  pid_ = -1;
}

std::filesystem::path writeScriptedSystemctl(const std::filesystem::path& directory) {
  const std::filesystem::path path = directory / "systemctl";
  std::ofstream(path) << "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "  is-active) echo active ;;\n"
                         "  show) echo running ;;\n"
                         "  stop) echo \"stopping $2 failed\"; exit 5 ;;\n"
                         "  *) echo \"$1 $2 done\" ;;\n"
                         "esac\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace norvo::vm::testing
