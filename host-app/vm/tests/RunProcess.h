#pragma once
// Test helper: runs a program to completion as a child process, feeding its standard input and
// collecting its standard output and error. Bounded: a child still running after the time-out is
// killed and reported as an error.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::vm::testing {

struct ProcessResult {
  int exitStatus;  // the exit status, or 128 + the signal number that ended it
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) with this process's environment changed by
// `environment`: "NAME=VALUE" sets a variable, a bare "NAME" removes it. Throws
// std::runtime_error when the program cannot be started or outlives `timeout`.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                         std::string_view input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace norvo::vm::testing
