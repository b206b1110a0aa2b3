// Console line cleaning benchmark. Prints the throughput of sanitizeConsoleLine on typical boot
// lines against a baseline that applies the same two patterns with std::regex, and the cost per
// byte of one huge unterminated sequence against that of typical lines (1.0 means linear time).
// The sides run round by round, in an order swapped every round, and each ratio is taken within
// its round; the min and median over the rounds are printed. std::regex runs only on the short
// lines: on long ones it recurses until the stack overflows.
// usage: console-sanitizer-bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const auto lines = typicalLines();
  const std::vector<std::string> huge = {"\x1B]0;" + std::string(1 << 20, 't')};
  std::vector<double> speedUps, hugeCosts, oursRates, baselineRates;
  for (int round = 0; round < rounds; ++round) {
    double ours = 0, baseline = 0, hugeCost = 0;
    if (round % 2 == 0) {
      ours = secondsPerByte(lines, norvo::vm::sanitizeConsoleLine);
      hugeCost = secondsPerByte(huge, norvo::vm::sanitizeConsoleLine);
      baseline = secondsPerByte(lines, withRegex);
    } else {
      baseline = secondsPerByte(lines, withRegex);
      hugeCost = secondsPerByte(huge, norvo::vm::sanitizeConsoleLine);
      ours = secondsPerByte(lines, norvo::vm::sanitizeConsoleLine);
    }
    speedUps.push_back(baseline / ours);
    hugeCosts.push_back(hugeCost / ours);
    oursRates.push_back(1e-6 / ours);
    baselineRates.push_back(1e-6 / baseline);
  }
  std::printf("%d rounds, sides in an order swapped every round\n", rounds);
  std::printf("typical lines: sanitizeConsoleLine %.1f MB/s, std::regex baseline %.1f MB/s (medians)\n",
              median(oursRates), median(baselineRates));
  std::printf("ratio speed-up over std::regex           min %6.1f  median %6.1f\n", minimum(speedUps),
              median(speedUps));
  std::printf("ratio 1 MiB unterminated / typical cost  min %6.2f  median %6.2f  (1.0: linear)\n",
              minimum(hugeCosts), median(hugeCosts));
  return 0;
}
