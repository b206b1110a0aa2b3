/*
 * Runs a child program on two pipes and lets a test drive it by text. Output enters through
 * readSome alone, which appends to output_; expect, collect and waitForExit call it in short
 * slices so their deadlines hold. position_ marks how far expect has consumed the output.
 * exitStatus_ is set once the child has been reaped, and from then on no signal goes to its pid.
 */
#include "tests/acceptance/ConsoleApp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace norvo::acceptance {

using Clock = std::chrono::steady_clock;

ConsoleApp::ConsoleApp(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  int toChild[2];
  int fromChild[2];
  // dup2 clears close-on-exec on the copies made below, so the child keeps just its standard
  // streams. If it inherited toChild[1], it would never see its input end.
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDERR_FILENO);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  // These pointers refer into the strings of argv, which must not change until the spawn is done.
  for (auto& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  env.insert(env.end(), environment.begin(), environment.end());
  env.emplace_back("NORVO_UI=console");
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), envp.data());
  // The parent must drop its copy of fromChild[1], or reads would never report the end of the
  // output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (spawned != 0) {
    // The destructor does not run for a constructor that throws: close our ends here.
    ::close(toChild[1]);
    ::close(fromChild[0]);
    // posix_spawn returns the error number instead of setting errno.
    throw std::runtime_error(program + ": " + std::strerror(spawned));
  }
  input_ = toChild[1];
  outputFd_ = fromChild[0];
}

ConsoleApp::~ConsoleApp() {
  if (!exitStatus_ && pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!waitForExit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      waitForExit(std::chrono::seconds(10));
    }
  }
  // The pipes are closed last because waitForExit still reads from outputFd_.
  if (input_ >= 0) ::close(input_);
  if (outputFd_ >= 0) ::close(outputFd_);
}

void ConsoleApp::send(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to norvo-vesk");
  }
}

void ConsoleApp::sendSignal(int signal) {
  // After the child is reaped the system may give its pid to another process.
  if (!exitStatus_) ::kill(pid_, signal);
}

bool ConsoleApp::readSome(std::chrono::milliseconds wait) {
  pollfd ready{outputFd_, POLLIN, 0};
  // Nothing arriving in time is not the end of the output, so this returns true.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t count = ::read(outputFd_, buffer, sizeof buffer);
  if (count <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> ConsoleApp::expect(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The search comes before the time check, so text already read is found even with a zero
    // timeout. With "a ok b ok" unread, expecting "ok" finds it at 2, returns "a ok" and resumes
    // at 4.
    if (const auto found = output_.find(text, position_); found != std::string::npos) {
      const std::size_t end = found + text.size();
      std::string seen = output_.substr(position_, end - position_);
      position_ = end;
      return seen;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !readSome(std::min(left, std::chrono::milliseconds(100)))) {
      if (left.count() <= 0) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // output ended: wait out the time
    }
  }
}

std::string ConsoleApp::collect(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    if (!readSome(std::chrono::milliseconds(50))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return output_.substr(position_);
}

std::optional<int> ConsoleApp::waitForExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGTERM, signal 15, gives 128 + 15 = 143.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    // Keeps emptying the pipe, since a child blocked on writing to a full one could not exit.
    readSome(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace norvo::acceptance
