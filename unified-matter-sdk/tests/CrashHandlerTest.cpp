/*
 * Starts the crash probe as a child process, because a real fault ends the process it happens in.
 * The child's standard error comes back through a pipe and is split into lines, and its wait
 * status tells a death by signal from a normal exit. The tests check the report's layout first and
 * then how the process ended, with and without a handler installed earlier.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

// Each case runs the crash probe, which causes a real fault after installing the handlers, and
// reads what it wrote to standard error and how it ended.

namespace unified {
namespace {

struct ProbeRun {
  int status = -1;  // as waitpid reports it
  std::vector<std::string> lines;
};

// Takes the arguments by value because argv points into these strings, which must stay unchanged
// until the spawn.
ProbeRun runProbe(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), UNIFIED_CRASH_PROBE);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: the write end has to be duplicated onto standard error before both pipe
  // descriptors are closed in the child.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // output.
  close(pipeFds[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof(chunk))) > 0;) output.append(chunk, static_cast<size_t>(n));
  close(pipeFds[0]);
  ProbeRun run;
  // Without a child there is no pid to wait for, and status keeps its -1.
  if (spawned != 0) return run;
  // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
  // would never end.
  waitpid(pid, &run.status, 0);
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) run.lines.push_back(line);
  return run;
}

const std::string kPrefix = "E [Backtrace] ";

// The frame lines between the banners, checked for their numbering; the report's other lines
// are checked against `signalLine`.
std::vector<std::string> checkReport(const ProbeRun& run, const std::string& signalLine) {
  std::vector<std::string> frames;
  const auto& lines = run.lines;
  size_t start = 0;
  while (start < lines.size() && lines[start] != kPrefix + "----------------CRASH START----------------") ++start;
  EXPECT_LT(start + 2, lines.size()) << "no crash report";
  // The signal line and at least one more line must follow the banner; this return also keeps the
  // indexing below in range.
  if (start + 2 >= lines.size()) return frames;
  EXPECT_EQ(lines[start + 1], kPrefix + signalLine);
  size_t i = start + 2;
  for (; i < lines.size() && lines[i].starts_with(kPrefix + "#"); ++i) {
    // Room for two digits and the terminator. Frame 3 is expected as "# 3: " and frame 12 as "#12:
    // ", five characters after the prefix in both cases.
    char number[4];
    std::snprintf(number, sizeof(number), "%2zu", frames.size());
    EXPECT_EQ(lines[i].substr(0, kPrefix.size() + 5), kPrefix + "#" + number + ": ") << lines[i];
    frames.push_back(lines[i]);
  }
  EXPECT_LT(i, lines.size());
  if (i < lines.size()) {
    EXPECT_EQ(lines[i], kPrefix + "-----------------CRASH END-----------------");
  }
  return frames;
}

TEST(CrashHandlers, ARealFaultIsReportedAndThenEndsTheProcessByItsSignal) {
  struct Case {
    const char* fault;
    int signalNumber;
    const char* description;
    const char* namedFrame;  // a function that must appear among the frames
  };
  const Case cases[] = {
      {"abrt", SIGABRT, "Aborted", "(abort+"},
      {"ill", SIGILL, "Illegal instruction", "crashProbeFault"},
      {"segv", SIGSEGV, "Segmentation fault", "crashProbeFault"},
      {"bus", SIGBUS, "Bus error", "crashProbeFault"},
      {"trap", SIGTRAP, "Trace/breakpoint trap", "crashProbeFault"},
      {"fpe", SIGFPE, "Floating point exception", "crashProbeFault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ProbeRun run = runProbe({c.fault});
    const auto frames = checkReport(run, "Received signal " + std::to_string(c.signalNumber) + " (" + c.description + ")");
    ASSERT_FALSE(frames.empty());
    bool named = false;
    for (const auto& frame : frames) named = named || frame.find(c.namedFrame) != std::string::npos;
    EXPECT_TRUE(named) << "the frames name " << c.namedFrame;
    // The handler must let the signal take its default effect after reporting; a plain exit would
    // fail here.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), c.signalNumber);
  }
}

TEST(CrashHandlers, ADeepStackIsCutAtFiftyFrames) {
  const ProbeRun run = runProbe({"deep-segv"});
  // The probe faults 80 calls deep, so more frames exist than the 50 expected.
  EXPECT_EQ(checkReport(run, "Received signal 11 (Segmentation fault)").size(), 50u);
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
}

TEST(CrashHandlers, TheHandlerFoundAtInstallationRunsAfterTheReport) {
  // Installed twice: the second call must not record the crash handler as its own predecessor.
  struct Case {
    const char* fault;
    const char* signalLine;
  };
  for (const Case& c : {Case{"segv", "Received signal 11 (Segmentation fault)"}, Case{"abrt", "Received signal 6 (Aborted)"}}) {
    SCOPED_TRACE(c.fault);
    const ProbeRun run = runProbe({c.fault, "--earlier-handler", "--install-twice"});
    const auto frames = checkReport(run, c.signalLine);
    EXPECT_FALSE(frames.empty());
    ASSERT_FALSE(run.lines.empty());
    // Being the last line shows that the report was complete before the earlier handler ended the
    // process.
    EXPECT_EQ(run.lines.back(), "earlier handler ran");
    ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
    // 70 is the status the earlier handler passes to _exit, so here the process exits instead of
    // dying by the signal.
    EXPECT_EQ(WEXITSTATUS(run.status), 70);
    size_t banners = 0;
    for (const auto& line : run.lines) banners += line.ends_with("CRASH START----------------");
    EXPECT_EQ(banners, 1u) << "reported once";
  }
}

}  // namespace
}  // namespace unified
