#pragma once
// Runs systemd's systemctl with an argument list (no shell) and collects what it prints.
//
// Thread safety: const and stateless apart from the program path; safe for concurrent use.

#include <cstdint>
#include <string>
#include <vector>

namespace guest_agent {

inline constexpr const char* kSystemctlProgram = "/usr/bin/systemctl";

struct SystemctlResult {
  std::int32_t exitCode;  // the child's exit status (its signal number if a signal ended it), or -1
  std::string output;     // standard output and error interleaved, trimmed; "" if not UTF-8
};

class SystemctlRunner {
 public:
  explicit SystemctlRunner(std::string program = kSystemctlProgram);

  // Starts the program with `arguments` as separate words, its standard output and error on one
  // pipe, the agent's environment and working directory and default signal handling. Reads the
  // pipe to its end while the child runs, then reaps the child; there is no time-out. When the
  // child cannot be started: exit code -1 and "Failed to execute systemctl: " + the reason
  // (untrimmed). Never throws for a failure of the child.
  SystemctlResult runSystemctl(const std::vector<std::string>& arguments) const;

 private:
  std::string program_;
};

}  // namespace guest_agent
