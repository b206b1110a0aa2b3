// Console line cleaning benchmark. Prints the throughput of sanitizeConsoleLine on typical boot
// lines against a baseline that applies the same two patterns with std::regex, and the cost per
// byte of one huge unterminated sequence against that of typical lines (1.0 means linear time).
// std::regex runs only on the short lines: on long ones it recurses until the stack overflows.

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "host-app/vm/ConsoleLineSanitizer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> typicalLines() {
  const std::vector<std::string> samples = {
      "[    0.000000] Booting Linux on physical CPU 0x0000000000 [0x610f0000]",
      "\x1B[0;32m[  OK  ]\x1B[0m Started \x1B[0;1;39mnorvo-vesk.service\x1B[0m - Norvo Vesk server.",
      "\x1B]0;root@norvo: ~\x07root@norvo:~# systemctl status norvo-vesk",
      "         Starting \x1B[0;1;39msystemd-journald.service\x1B[0m - Journal Service...",
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) lines.push_back(samples[i % samples.size()]);
  return lines;
}

template <typename Clean>
double secondsPerByte(const std::vector<std::string>& lines, Clean clean) {
  size_t bytes = 0;
  size_t kept = 0;
  const auto start = Clock::now();
  for (const std::string& line : lines) {
    kept += clean(line).size();
    bytes += line.size();
  }
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  if (kept == 0) std::puts("(nothing kept)");
  return elapsed.count() / static_cast<double>(bytes);
}

std::string withRegex(const std::string& line) {
  static const std::regex commands("\x1B\\][^\x07\x1B]*?(?:\x07|\x1B\\\\)");
  static const std::regex sequences("\x1B\\[[0-9;?]*[ -/]*[@-~]");
  return std::regex_replace(std::regex_replace(line, commands, ""), sequences, "");
}

}  // namespace

int main() {
  const auto lines = typicalLines();
  const double ours = secondsPerByte(lines, norvo::vm::sanitizeConsoleLine);
  const double baseline = secondsPerByte(lines, withRegex);
  const std::vector<std::string> huge = {"\x1B]0;" + std::string(1 << 20, 't')};
  const double hugeCost = secondsPerByte(huge, norvo::vm::sanitizeConsoleLine);

  std::printf("typical lines: sanitizeConsoleLine %.1f MB/s, std::regex baseline %.1f MB/s, speed-up %.1fx\n",
              1e-6 / ours, 1e-6 / baseline, baseline / ours);
  std::printf("1 MiB unterminated sequence: %.1f MB/s, cost per byte %.2fx that of typical lines\n",
              1e-6 / hugeCost, hugeCost / ours);
  return 0;
}
