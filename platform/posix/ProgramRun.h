#pragma once
// Runs a helper program (for example `ip`) to its end with posix_spawn: argv is passed as is, no
// shell is involved, standard output and error are captured together.
//
// Thread safety: safe for concurrent use.

#include <chrono>
#include <string>
#include <vector>

namespace platform::posix {

struct ProgramResult {
  int exitStatus = -1;  // the exit status, or 128 + signal number when a signal ended it
  std::string output;   // standard output and standard error, interleaved
  int pid = -1;         // the process id it ran under
};

// Runs argv[0] (looked up on PATH) with argv and waits for it, killing it after `timeout`.
// Throws std::system_error when it cannot be started and std::runtime_error on a time-out.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs argv like runProgram and throws std::runtime_error with the program's output unless it
// exits with status 0.
void runProgramChecked(const std::vector<std::string>& argv);

// The white-space separated words of `text`, e.g. of a program's output or a command line.
std::vector<std::string> splitWords(const std::string& text);

}  // namespace platform::posix
