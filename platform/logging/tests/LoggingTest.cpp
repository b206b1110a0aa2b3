/*
 * Checks formats, captures and channels mostly by comparing whole rendered lines. The format and
 * capture tests stay in memory, while the concurrency test sends lines through a channel to a
 * temporary file and reads them back. The log file test runs a separate probe program, because the
 * host channel picks its output once, at first use, and this process may already have made that
 * choice.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/logging/Channels.h"
#include "platform/logging/LineFormats.h"
#include "platform/logging/LogCapture.h"
#include "platform/posix/ProgramRun.h"

namespace platform::logging {
namespace {

using namespace std::chrono_literals;

// Calls the formatter directly, with no sink or channel between, and returns the exact text, line
// end included.
std::string render(spdlog::formatter& format, std::string_view name, spdlog::level::level_enum level,
                   std::string_view message) {
  spdlog::memory_buf_t out;
  format.format(spdlog::details::log_msg(spdlog::string_view_t(name.data(), name.size()), level,
                                         spdlog::string_view_t(message.data(), message.size())),
                out);
  return std::string(out.data(), out.size());
}

// Makes line ends visible in failure messages, where a missing or doubled one is easy to overlook:
// "up\n" shows as "up<LF>".
std::string bracketNewlines(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("<LF>") : std::string(1, c);
  return out;
}

TEST(LineFormats, EachFormatRendersItsFixedLine) {
  // The clock differs from run to run, so only the shape of date and time is matched.
  const std::string date = "\\d{4}-\\d\\d-\\d\\d";
  const std::string time = "\\d\\d:\\d\\d:\\d\\d";
  struct Case {
    const char* why;
    std::unique_ptr<spdlog::formatter> format;
    const char* name;
    spdlog::level::level_enum level;
    const char* message;
    std::string expected;  // A regular expression for the whole line.
  } cases[] = {
      {"host debug", hostLineFormat(), "com.norvo.vesk:Console", spdlog::level::debug, "boot",
       date + " " + time + "\\.\\d{3} com\\.norvo\\.vesk:Console debug: boot\n"},
      {"host info", hostLineFormat(), "s:c", spdlog::level::info, "m", date + " " + time + "\\.\\d{3} s:c info: m\n"},
      {"host warn is the platform's default level", hostLineFormat(), "s:c", spdlog::level::warn, "m",
       date + " " + time + "\\.\\d{3} s:c default: m\n"},
      {"host error", hostLineFormat(), "s:c", spdlog::level::err, "m", date + " " + time + "\\.\\d{3} s:c error: m\n"},
      {"host fault", hostLineFormat(), "s:c", spdlog::level::critical, "m",
       date + " " + time + "\\.\\d{3} s:c fault: m\n"},
      {"Matter error", matterLineFormat(), "Controller", spdlog::level::err, "x 5%", "E \\[Controller\\] x 5%\n"},
      {"Matter progress", matterLineFormat(), "Controller", spdlog::level::info, "x", "P \\[Controller\\] x\n"},
      {"Matter detail", matterLineFormat(), "Controller", spdlog::level::debug, "x", "D \\[Controller\\] x\n"},
      {"daemon info", daemonLineFormat(), "Manager", spdlog::level::info, "up", "\\[info - Manager\\] up\n"},
      {"daemon warn", daemonLineFormat(), "UnixTransport", spdlog::level::warn, "w", "\\[warn - UnixTransport\\] w\n"},
      {"daemon error", daemonLineFormat(), "Manager", spdlog::level::err, "e", "\\[error - Manager\\] e\n"},
      {"plain text adds nothing", plainTextFormat(), "", spdlog::level::info, "invalid type : 15", "invalid type : 15"},
      {"agent, message filtered", agentLineFormat("Src", [](std::string_view m) { return "<" + std::string(m) + ">"; }),
       "Label", spdlog::level::warn, "hi\n",
       date + "T" + time + "[+-]\\d{4} warning Label: \\[Src\\] <hi\n>\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A channel gives its sink a clone, so a custom flag that was lost or changed in cloning would
    // spoil real output; the original and the clone must both pass.
    const std::unique_ptr<spdlog::formatter> clone = c.format->clone();
    for (spdlog::formatter* format : {c.format.get(), clone.get()}) {
      const std::string line = render(*format, c.name, c.level, c.message);
      // regex_match has to cover the whole line, so extra text or a missing line end fails the
      // case.
      EXPECT_TRUE(std::regex_match(line, std::regex(c.expected))) << bracketNewlines(line);
    }
  }
}

// The outer capture lives throughout, so none of these lines reaches the real outputs, and three
// channels with different formats feed the same captures.
TEST(LogCapture, TakesChannelLinesAndNestsInnermostFirst) {
  LogCapture outer;
  matterChannel().write("Controller", spdlog::level::err, "first");
  {
    LogCapture inner;
    daemonChannel().write("Manager", spdlog::level::warn, "second");
    hostChannel().write("com.norvo.vesk:Console", spdlog::level::warn, "third");
    // "first" is absent because it was logged before the inner capture was made.
    EXPECT_EQ((std::vector<std::string>{"second", "third"}), inner.messages());
    EXPECT_EQ(std::vector<std::string>{"third"}, inner.messages("com.norvo.vesk:Console"));
    EXPECT_TRUE(inner.containsText("[warn - Manager] second\n"));
    EXPECT_TRUE(inner.containsText(" com.norvo.vesk:Console default: third\n"));
  }
  matterChannel().write("Controller", spdlog::level::debug, "fourth");
  // The inner capture alone took "second" and "third", leaving two lines here. The assertion stops
  // the test before lines()[1] is read if there are fewer.
  ASSERT_EQ(2u, outer.lines().size());
  EXPECT_EQ("E [Controller] first\nD [Controller] fourth\n", outer.text());
  EXPECT_EQ(spdlog::level::debug, outer.lines()[1].level);
  EXPECT_TRUE(outer.contains("first"));
  EXPECT_FALSE(outer.contains("firs")) << "contains matches whole messages";
}

TEST(LogCapture, SinkServesLoggersAndWaitsAcrossThreads) {
  LogCapture capture;
  auto logger = std::make_shared<spdlog::logger>("Label", capture.sink());
  // The logger passes the formatter on to its sink, which renders the captured text with it;
  // without this call the text awaited below would not match.
  logger->set_formatter(daemonLineFormat());
  std::thread late([logger] {
    // The pause makes it likely that the wait begins before the line exists, so that the wakeup is
    // exercised and not just the first search.
    std::this_thread::sleep_for(20ms);
    logger->warn("late {}", 1);
  });
  // Returns as soon as the line arrives; the default timeout is only an upper limit.
  EXPECT_TRUE(capture.waitForText("[warn - Label] late 1\n"));
  late.join();
  EXPECT_FALSE(capture.waitForText("never", 10ms));
}

// A file the test owns, read back whole.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Channel, ConcurrentWritersNeverInterleaveWithinALine) {
  // The process id keeps test processes that run at the same time off each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("norvo-logging-" + std::to_string(::getpid()));
  std::FILE* file = std::fopen(path.c_str(), "we");
  ASSERT_NE(nullptr, file);
  {
    // This is the sink type that the host channel uses for its log file, so the lock under test is
    // the one used there.
    Channel channel(std::make_shared<spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>>(file),
                    daemonLineFormat());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&channel, t] {
        // Each writer has its own name and letter: writer 2 logs 300 times 'c' as T2, so a piece
        // of another writer's line would stand out.
        for (int i = 0; i < 200; ++i) channel.write("T" + std::to_string(t), spdlog::level::info, std::string(300, 'a' + t));
      });
    }
    // The writers hold a reference to the channel, so they must finish before it leaves scope.
    for (auto& writer : writers) writer.join();
  }
  // The sink does not own the file; the test closes it once the channel is gone and before reading
  // it back.
  std::fclose(file);
  std::istringstream lines(readFile(path));
  std::filesystem::remove(path);
  // Accepts a run of one single letter, but does not tie the letter to the writer's name.
  const std::regex whole("\\[info - T([0-3])\\] (a{300}|b{300}|c{300}|d{300})");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    // Ties them together: for T2 the letter must be 'a' + 2, which is 'c'.
    EXPECT_EQ(std::string(1, 'a' + (match[1].str()[0] - '0')), match[2].str().substr(0, 1));
  }
  // Four writers with 200 lines each, so a lost or split line changes the count.
  EXPECT_EQ(800, count);
}

TEST(Channels, HostLinesAppendToTheLogFileWhichChildrenDoNotInherit) {
  const auto path = std::filesystem::temp_directory_path() / ("norvo-log-file-" + std::to_string(::getpid()));
  { std::ofstream(path) << "earlier line\n"; }
  // env sets the variable for the probe alone and leaves this process's environment as it was.
  const auto run = posix::runProgram({"/usr/bin/env", "NORVO_LOG_FILE=" + path.string(), HOST_LOG_PROBE, "VM started"});
  EXPECT_EQ(0, run.exitStatus) << "3: log file not open, 4: not closed on exec; " << run.output;
  const std::string text = readFile(path);
  std::filesystem::remove(path);
  // The earlier line must still come first, which shows that the file was appended to and not
  // truncated.
  EXPECT_TRUE(std::regex_match(text, std::regex("earlier line\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                                "com\\.norvo\\.vesk:NorvoVM info: VM started\n")))
      << text;
}

}  // namespace
}  // namespace platform::logging
