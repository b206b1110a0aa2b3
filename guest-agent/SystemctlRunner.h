#pragma once
// Runs systemd's systemctl with an argument list (no shell) and collects what it prints,
// waiting for it asynchronously so that the executor serves other calls meanwhile.
//
// Thread safety: const and stateless apart from the program path; each run is a coroutine on
// the caller's executor, and any number may run at once.

#include <cstdint>
#include <string>
#include <vector>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "protocol/CallCancellation.h"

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
  // pipe to its end while the child runs, then reaps the child; there is no time-out, but
  // `cancellation` ends the child with SIGKILL (the result is then exit code 9 and whatever it
  // printed). When the child cannot be started: exit code -1 and "Failed to execute systemctl: "
  // + the reason (untrimmed). Never throws for a failure of the child.
  boost::asio::awaitable<SystemctlResult> runSystemctl(std::vector<std::string> arguments,
                                                       protocol::CallCancellation& cancellation) const;

 private:
  std::string program_;
};

}  // namespace guest_agent
