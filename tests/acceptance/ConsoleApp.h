#pragma once
// Test driver for norvo-vesk with its console front end (or another program of ours): starts the
// program with pipes on its standard input and output (standard error goes with the output),
// sends command lines and signals, and waits, bounded, for text in what it printed.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace norvo::acceptance {

// The longest a start of norvo-vesk or vmhost-cli may take to reach its guest agent (30 attempts
// 5 s apart, each a connect of its own), with room for a loaded machine.
inline constexpr std::chrono::seconds kAgentConnectLimit{180};

// Not safe for concurrent use: one test thread owns it, sends and reads.
class ConsoleApp {
 public:
  // Starts `program` with `arguments`, this process's environment plus `environment`
  // ("NAME=VALUE"), and NORVO_UI=console. Throws std::runtime_error when it cannot start.
  ConsoleApp(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment);
  // Ends the program if it still runs (SIGTERM, then SIGKILL after 10 s).
  ~ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  // Writes `line` and a newline to the program's input.
  void send(const std::string& line);
  // Sends the program `signal`.
  void sendSignal(int signal);
  pid_t pid() const { return pid_; }

  // Waits until `text` appears in the output after the read position; returns the output up to
  // and including it and moves the read position past it. Nothing after `timeout`.
  std::optional<std::string> expect(const std::string& text, std::chrono::milliseconds timeout);
  // Reads what arrives within `duration` and returns everything printed after the read position,
  // which does not move.
  std::string collect(std::chrono::milliseconds duration);

  // Waits for the program to exit; its exit status (128 + signal), or nothing after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // Everything the program printed so far.
  const std::string& output() const { return output_; }

 private:
  // Reads what is available, waiting at most `wait`; false once the output has ended.
  bool readSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  std::string output_;
  std::size_t position_ = 0;
  std::optional<int> exitStatus_;
};

}  // namespace norvo::acceptance
