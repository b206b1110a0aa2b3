#pragma once
// The guest agent twin as a real process for tests: started on a guest's vsock socket path with a
// scripted systemctl, killed and restarted at will.

#include <sys/types.h>

#include <filesystem>

namespace norvo::vm::testing {

// Not for concurrent use.
class GuestAgentTwin {
 public:
  // A twin that will serve on `socketPath` and run `systemctl` for service calls. Not started.
  GuestAgentTwin(std::filesystem::path socketPath, std::filesystem::path systemctl);
  // Kills the twin if it runs.
  ~GuestAgentTwin();
  GuestAgentTwin(const GuestAgentTwin&) = delete;
  GuestAgentTwin& operator=(const GuestAgentTwin&) = delete;

  // Starts the twin and returns once its socket accepts connections. Throws std::runtime_error if
  // it cannot be started or does not listen within 10 s.
  void start();

  // Kills the twin with SIGKILL and reaps it; its socket file stays, refusing connections.
  void kill();

 private:
  std::filesystem::path socketPath_;
  std::filesystem::path systemctl_;
  pid_t pid_ = -1;
};

// Writes an executable systemctl stand-in into `directory` and returns its path: "is-active"
// prints "active", "show" prints "running", "stop" fails with exit code 5, every other verb
// prints "<verb> <unit> done".
std::filesystem::path writeScriptedSystemctl(const std::filesystem::path& directory);

}  // namespace norvo::vm::testing
