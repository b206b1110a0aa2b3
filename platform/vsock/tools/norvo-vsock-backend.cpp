// norvo-vsock-backend: the vhost-user vsock back end as a program, and the keeper of the machine
// that uses it.
//
//   norvo-vsock-backend --vhost-user PATH --socket-dir DIR [--guest-cid N] [--host-cid N]
//                       --port P [--port P...] [--qmp PATH] [--lifeline FD]
//                       [--cleanup-netns NAME] [--cleanup-link NAME] [-- COMMAND ARGS...]
//
// Listens for the front end on PATH and for host connections to guest port P on
// DIR/vsock-P.sock, then runs COMMAND (the emulator) as its child; the child is killed if this
// program dies. It exits with the child's status (128 + signal when a signal ended it). SIGUSR1
// presses the machine's power button (QMP system_powerdown on --qmp). When the descriptor
// --lifeline reaches end of file (its writer, the application, has gone, however it went),
// SIGTERM or SIGINT arrive: the child is killed, the namespace and link named by --cleanup-* are
// deleted and DIR is removed, so nothing of the machine outlives its owner.
// Without COMMAND it serves until SIGTERM.

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>

#include "platform/posix/UniqueFd.h"
#include "platform/vsock/VhostUserBackend.h"

namespace {

namespace asio = boost::asio;
using platform::vsock::VhostUserBackend;
using platform::vsock::VsockDeviceOptions;

struct Options {
  std::filesystem::path vhostUser;
  VsockDeviceOptions device;
  std::optional<std::string> qmp;
  int lifeline = -1;
  std::optional<std::string> cleanupNamespace;
  std::optional<std::string> cleanupLink;
  std::vector<std::string> command;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      o.command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    try {
      if (arg == "--vhost-user") o.vhostUser = value;
      else if (arg == "--socket-dir") o.device.socketDirectory = value;
      else if (arg == "--guest-cid") o.device.guestCid = std::stoull(value);
      else if (arg == "--host-cid") o.device.hostCid = std::stoull(value);
      else if (arg == "--port") o.device.ports.push_back(static_cast<std::uint32_t>(std::stoul(value)));
      else if (arg == "--qmp") o.qmp = value;
      else if (arg == "--lifeline") o.lifeline = std::stoi(value);
      else if (arg == "--cleanup-netns") o.cleanupNamespace = value;
      else if (arg == "--cleanup-link") o.cleanupLink = value;
      else return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (o.vhostUser.empty() || o.device.socketDirectory.empty() || o.device.ports.empty()) return std::nullopt;
  return o;
}

// Asks the emulator to press the power button; best effort, a short blocking exchange.
void pressPowerButton(const std::string& qmpPath) {
  platform::posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!fd.valid() || qmpPath.size() >= sizeof address.sun_path) return;
  qmpPath.copy(address.sun_path, qmpPath.size());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  const timeval timeout{2, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[4096];
  const std::string commands =
      "{\"execute\":\"qmp_capabilities\"}\n{\"execute\":\"system_powerdown\"}\n";
  if (::read(fd.get(), buffer, sizeof buffer) <= 0) return;  // the greeting
  if (::write(fd.get(), commands.data(), commands.size()) != static_cast<ssize_t>(commands.size())) return;
  // Both commands must be answered before the socket closes, or the emulator may drop the second.
  std::string replies;
  for (ssize_t n; replies.find("POWERDOWN") == std::string::npos && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
    replies.append(buffer, static_cast<std::size_t>(n));
  }
}

pid_t spawnChild(const std::vector<std::string>& command) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();  // single-threaded here: no lock can be held by another thread
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> args;
  for (const std::string& word : command) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  std::perror(args[0]);
  ::_exit(127);
}

void run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status;
  if (pid > 0) ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: norvo-vsock-backend --vhost-user PATH --socket-dir DIR [--guest-cid N] [--host-cid N]"
                 " --port P... [--qmp PATH] [--lifeline FD] [--cleanup-netns NAME] [--cleanup-link NAME]"
                 " [-- COMMAND...]\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  asio::io_context io;
  std::optional<pid_t> child;
  int exitStatus = 0;
  bool tornDown = false;

  const auto tearDown = [&] {
    if (tornDown) return;
    tornDown = true;
    if (child) {
      ::kill(*child, SIGKILL);
      int status;
      ::waitpid(*child, &status, 0);
      child.reset();
      exitStatus = 128 + SIGKILL;
    }
    if (options->cleanupNamespace) run({"ip", "netns", "delete", *options->cleanupNamespace});
    if (options->cleanupLink) run({"ip", "link", "delete", *options->cleanupLink});
    io.stop();
  };

  std::optional<VhostUserBackend> backend;
  try {
    backend.emplace(io, options->vhostUser, options->device);
  } catch (const std::exception& error) {
    std::cerr << "norvo-vsock-backend: " << error.what() << "\n";
    return 1;
  }

  asio::signal_set signals(io, SIGTERM, SIGINT, SIGCHLD);
  signals.add(SIGUSR1);
  std::function<void()> waitSignals = [&] {
    signals.async_wait([&](const boost::system::error_code& error, int signal) {
      if (error) return;
      if (signal == SIGUSR1) {
        if (options->qmp) pressPowerButton(*options->qmp);
      } else if (signal == SIGCHLD) {
        int status;
        if (child && ::waitpid(*child, &status, WNOHANG) == *child) {
          child.reset();
          exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          io.stop();
          return;
        }
      } else {
        tearDown();
        return;
      }
      waitSignals();
    });
  };
  waitSignals();

  std::optional<asio::posix::stream_descriptor> lifeline;
  if (options->lifeline >= 0) {
    lifeline.emplace(io, options->lifeline);
    lifeline->async_wait(asio::posix::stream_descriptor::wait_read, [&](const boost::system::error_code& error) {
      if (error != asio::error::operation_aborted) tearDown();  // nothing is ever written: readable means EOF
    });
  }

  if (!options->command.empty()) child = spawnChild(options->command);
  io.run();
  if (child) tearDown();
  backend.reset();
  if (tornDown) {
    std::error_code ignored;
    std::filesystem::remove_all(options->device.socketDirectory, ignored);
  }
  return exitStatus;
}
