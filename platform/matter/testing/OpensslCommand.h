#pragma once
// Test helpers that use the openssl command as an independent oracle: run it, and move DER
// bytes through files. For tests only.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/posix/ProgramRun.h"

namespace matter::testing {

// Runs `openssl` with `args`; its output (standard output and error). Throws std::runtime_error
// with that output unless it exits 0.
inline std::string openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  const auto run = platform::posix::runProgram(args);
  if (run.exitStatus != 0) throw std::runtime_error("openssl failed: " + run.output);
  return run.output;
}

// The exit status and output of `openssl` with `args`, for checks that expect a refusal.
inline platform::posix::ProgramResult opensslResult(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  return platform::posix::runProgram(args);
}

inline std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  const std::string text = platform::macos::testing::readFileText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  platform::macos::testing::writeFileText(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace matter::testing
