/*
 * Checks how the runner starts a program, passes arguments, collects output and reports the end of
 * the process. Most tests use a fake systemctl script and a helper that gives each run a fresh
 * executor, while the cancellation test drives the executor itself to do other work beside the
 * child. Exit codes follow one scheme throughout: the program's own status, the signal number when
 * it was killed, or -1 with an explanatory text when it could not be started.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "guest-agent/tests/TempTree.h"
#include "guest-agent/SystemctlRunner.h"

namespace {

using guest_agent::SystemctlResult;
using guest_agent::SystemctlRunner;
using guest_agent::testing::fakeSystemctl;
using guest_agent::testing::recordedArguments;
using guest_agent::testing::TempTree;

// One run on an executor of its own, to its end.
SystemctlResult run(const SystemctlRunner& runner, std::vector<std::string> arguments) {
  boost::asio::io_context io;
  // Not cancelled here, but it has to outlive io.run(), during which the coroutine may still refer
  // to it.
  protocol::CallCancellation cancellation;
  std::optional<SystemctlResult> result;
  boost::asio::co_spawn(io, runner.runSystemctl(std::move(arguments), cancellation),
                        [&](std::exception_ptr, SystemctlResult done) { result = std::move(done); });
  io.run();
  // value() throws if the completion handler did not run, so a lost result fails the test instead
  // of passing as an empty one.
  return result.value();
}

// A shell in between would split "a b", run the substitution and leave a file named pwned in the
// working directory. The empty last argument must survive as well: it is the blank line before the
// "--" marker.
TEST(SystemctlRunnerTest, PassesEachArgumentAsOneWordWithoutAShell) {
  TempTree tree;
  const SystemctlRunner runner(fakeSystemctl(tree, "exit 0"));
  run(runner, {"show", "a b", "$(touch pwned)", "--property=SubState", "--value", ""});
  EXPECT_EQ("show\na b\n$(touch pwned)\n--property=SubState\n--value\n\n--\n", recordedArguments(tree));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// Covers the exit status together with the text. Standard output and standard error share one
// stream in writing order, and white space is trimmed only at the ends. One invalid byte drops the
// whole text, yet the exit status 1 is kept.
TEST(SystemctlRunnerTest, ExitCodesAndMergedTrimmedOutput) {
  struct Row {
    const char* what;
    std::string body;
    int exitCode;
    std::string output;
  } rows[] = {
      {"silent success", "exit 0", 0, ""},
      {"line with newline, status 5", "echo 'Unit norvo-vesk.service not found.'\nexit 5", 5,
       "Unit norvo-vesk.service not found."},
      {"stdout and stderr interleaved in order", "echo one\necho two >&2\necho three\nexit 3", 3,
       "one\ntwo\nthree"},
      {"leading and trailing white space", "printf '  \\tactive \\n\\n'", 0, "active"},
      {"invalid UTF-8 gives empty text", "printf 'bad\\377'\nexit 1", 1, ""},
      {"killed by a signal", "kill -9 $$", 9, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder for each row, so no script or argument record carries over.
    TempTree tree;
    const auto result = run(SystemctlRunner(fakeSystemctl(tree, row.body)), {"status"});
    EXPECT_EQ(row.exitCode, result.exitCode);
    EXPECT_EQ(row.output, result.output);
  }
}

// A runner that waited for the exit before reading would hang here: the child blocks on a full
// pipe and does not get as far as exiting.
TEST(SystemctlRunnerTest, OutputLargerThanThePipeDoesNotBlockTheChild) {
  TempTree tree;
  // About 4 MiB, far beyond a pipe's 64 KiB, written before the child exits.
  const SystemctlRunner runner(
      fakeSystemctl(tree, "head -c 4194304 /dev/zero | tr '\\0' 'x'\necho >&2 done\nexit 7"));
  const auto result = run(runner, {});
  EXPECT_EQ(7, result.exitCode);
  // 4194304 times "x" plus the four letters of "done", whose newline is trimmed.
  EXPECT_EQ(4194304u + 4u, result.output.size());
  EXPECT_TRUE(result.output.ends_with("xdone"));
}

// Start failures are told apart from real exits by -1, which no process can return as its status
// (0 to 255), and carry the system's error text.
TEST(SystemctlRunnerTest, MissingOrUnstartableProgram) {
  TempTree tree;
  // Written without any execute bit, so starting it is denied even to root.
  tree.write("not-executable", "#!/bin/sh\n");
  struct Row {
    std::string program;
    std::string output;
  } rows[] = {
      {tree.path("missing").string(), "Failed to execute systemctl: No such file or directory"},
      {tree.path("not-executable").string(), "Failed to execute systemctl: Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const auto result = run(SystemctlRunner(row.program), {"is-active", "norvo-vesk"});
    EXPECT_EQ(-1, result.exitCode);
    EXPECT_EQ(row.output, result.output);
  }
}

// The argument is 1048576 bytes long, well above the 128 KiB Linux allows for a single argument
// with 4 KiB pages.
TEST(SystemctlRunnerTest, ArgumentTooLongForTheKernelIsAStartFailure) {
  TempTree tree;
  const auto result =
      run(SystemctlRunner(fakeSystemctl(tree, "exit 0")), {"start", std::string(1 << 20, 'a')});
  EXPECT_EQ(-1, result.exitCode);
  EXPECT_EQ("Failed to execute systemctl: Argument list too long", result.output);
}

// The timer fires at 300 ms, while the child still sleeps, notes that no result has arrived and
// cancels. The run then ends with 9, the number of SIGKILL, and keeps the output written before
// that.
TEST(SystemctlRunnerTest, ASlowRunLeavesTheExecutorFreeAndEndsWhenCancelled) {
  TempTree tree;
  // The grandchild keeps the pipe open after the child is killed; the answer must not wait.
  const SystemctlRunner runner(fakeSystemctl(
      tree, "echo started\nsleep 30 &\necho $! > '" + tree.path("grandchild").string() + "'\nsleep 30"));
  boost::asio::io_context io;
  protocol::CallCancellation cancellation;
  std::optional<SystemctlResult> result;
  boost::asio::co_spawn(io, runner.runSystemctl(std::vector<std::string>{"restart", "norvo-vesk"}, cancellation),
                        [&](std::exception_ptr, SystemctlResult done) { result = std::move(done); });
  bool otherWorkRan = false;
  boost::asio::steady_timer other(io, std::chrono::milliseconds(300));
  other.async_wait([&](const boost::system::error_code&) {
    otherWorkRan = !result.has_value();
    cancellation.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  io.run();
  EXPECT_TRUE(otherWorkRan) << "the executor was blocked by the child";
  // The bound lies below the 30 s of both sleeps, so waiting for either process would fail the
  // test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(9, result->exitCode);
  EXPECT_EQ("started", result->output);
  std::ifstream grandchild(tree.path("grandchild"));
  pid_t pid = 0;
  // Ends the sleep left running in the background. The check matters because kill with 0 or a
  // negative number addresses process groups, 0 being the test's own.
  if (grandchild >> pid && pid > 0) ::kill(pid, SIGKILL);
}

// Tries the default program path. A machine without systemctl skips the test, except where CI is
// "true": there a silent skip would hide lost coverage.
TEST(SystemctlRunnerTest, RealSystemctl) {
  if (!std::filesystem::exists(guest_agent::kSystemctlProgram)) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "/usr/bin/systemctl is missing";
    GTEST_SKIP() << "no /usr/bin/systemctl on this machine";
  }
  const auto version = run(SystemctlRunner(), {"--version"});
  EXPECT_EQ(0, version.exitCode);
  EXPECT_TRUE(version.output.starts_with("systemd ")) << version.output;

  // Whether or not systemd runs here, an unknown unit is never "active".
  const auto state = run(SystemctlRunner(), {"is-active", "norvo-no-such-unit"});
  // The exact status depends on whether systemd is running, so only success is ruled out.
  EXPECT_NE(0, state.exitCode);
  EXPECT_NE("active", state.output);
}

}  // namespace
