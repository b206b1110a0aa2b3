/*
 * Runs the controller set-up in separate processes that share one temporary directory, so whatever
 * the second run still knows must have come from the storage file. The first run creates that
 * file, so it comes before any check of the file or of a later run. What the probe prints and its
 * exit code are the evidence, next to the file's own bytes and mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "unified-matter-sdk/tests/MatterThreadFixture.h"

namespace unified {
namespace {

struct ProbeRun {
  // Stays -1 when the probe could not be started or did not exit normally; the probe's own codes
  // run from 0 to 3.
  int exitCode = -1;
  std::string output;
};

// Runs the controller probe in a fresh process with TMPDIR set to `tmpdir`.
ProbeRun runProbe(const std::string& tmpdir, const char* fabricId) {
  const std::string command = "TMPDIR='" + tmpdir + "' '" UNIFIED_CONTROLLER_PROBE "' " + fabricId + " 2>/dev/null";
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 256> chunk;
  while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) run.output += chunk.data();
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string lastLine(const std::string& text) {
  // Searching backwards from the last character that is not a newline skips the trailing one:
  // "a\nb\n" gives end 2, start 1 and so "b". Empty text gives an empty string, since npos + 1
  // wraps to 0.
  auto end = text.find_last_not_of('\n');
  auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ControllerRestart, TheFabricSurvivesARestartThroughThePrivateStorageFile) {
  testing::ScopedTmpdir tmpdir;
  const ProbeRun first = runProbe(tmpdir.path(), "0x55");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const ProbeRun second = runProbe(tmpdir.path(), "0x55");
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(lastLine(first.output), lastLine(second.output)) << "the same root, byte for byte, and compressed fabric id";
  // Two zero ids would pass the equality check above.
  EXPECT_EQ(lastLine(first.output).find("compressedFabricId=0000000000000000"), std::string::npos);
  EXPECT_NE(lastLine(first.output).find("root=MII"), std::string::npos) << "a DER certificate";

  const std::string file = tmpdir.path() + "/chip_tool_config.ini";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ControllerRestart, ACorruptStorageFailsSetUpAndIsKept) {
  testing::ScopedTmpdir tmpdir;
  ASSERT_EQ(runProbe(tmpdir.path(), "0x55").exitCode, 0);
  const std::string file = tmpdir.path() + "/chip_tool_config.ini";
  std::string content = readFile(file);
  content.insert(content.size() / 2, "\n!!corrupt!!\n");
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << content; }

  const ProbeRun run = runProbe(tmpdir.path(), "0x55");
  EXPECT_EQ(run.exitCode, 1);
  // The trailing space keeps a longer number such as 1590 from matching.
  EXPECT_NE(run.output.find("status=159 "), std::string::npos) << run.output;  // persisted storage failed
  EXPECT_EQ(readFile(file), content) << "the file is not replaced by a new fabric";
}

}  // namespace
}  // namespace unified
