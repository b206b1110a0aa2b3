// The host log's bounds: the capped file with its one older file, and the rate limit per logger
// name with its count of dropped lines.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>

#include "platform/logging/CappedLogFile.h"
#include "platform/logging/LineFormats.h"
#include "platform/logging/LogCapture.h"
#include "platform/logging/RateLimitedSink.h"

namespace platform::logging {
namespace {

using namespace std::chrono_literals;

spdlog::details::log_msg lineOf(const std::string& name, const std::string& message) {
  return spdlog::details::log_msg(spdlog::string_view_t(name.data(), name.size()), spdlog::level::warn,
                                  spdlog::string_view_t(message.data(), message.size()));
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CappedLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Writes lines "<index> xxx...", each exactly `lineBytes` long with its line end (the plain
  // format adds nothing).
  static void writeLines(CappedLogFile& file, int first, int count, std::size_t lineBytes) {
    for (int i = first; i < first + count; ++i) {
      std::string message = std::to_string(i) + " ";
      message.resize(lineBytes - 1, 'x');
      file.log(lineOf("n", message + "\n"));
    }
  }

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("norvo-capped-log-" + std::to_string(::getpid()));
  const std::filesystem::path path = folder / "host.log";
  const std::filesystem::path older = folder / "host.log.1";
};

TEST_F(CappedLogFileTest, RotatesBeforeTheCapAndKeepsOneOlderFile) {
  { std::ofstream(path) << std::string(299, 'e') << "\n"; }  // earlier lines count towards the cap
  const auto file = CappedLogFile::open(path, 1000);
  ASSERT_NE(nullptr, file);
  file->set_formatter(plainTextFormat());
  writeLines(*file, 0, 7, 100);  // fills the file to exactly its cap
  EXPECT_EQ(1000u, std::filesystem::file_size(path));
  EXPECT_FALSE(std::filesystem::exists(older));

  writeLines(*file, 7, 25, 100);  // two more rotations: the first older file is replaced
  EXPECT_LE(std::filesystem::file_size(path), 1000u);
  EXPECT_EQ(1000u, std::filesystem::file_size(older));
  const std::string kept = fileText(older) + fileText(path);
  EXPECT_EQ(std::string::npos, kept.find("eee")) << "the first file's lines went with its rotation";
  EXPECT_EQ(0u, kept.find("17 x")) << "the older file starts with the first line after a rotation";
  EXPECT_NE(std::string::npos, kept.find("\n31 x")) << "the last line is in the current file";
  EXPECT_EQ(15u * 100, kept.size()) << "no line is cut";
}

TEST_F(CappedLogFileTest, AFileThatCannotBeOpenedGivesNoSink) {
  EXPECT_EQ(nullptr, CappedLogFile::open(folder / "missing-folder" / "host.log"));
}

// A rate limit on a clock the test moves, in front of a capture.
class RateLimitedSinkTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{};
  LogCapture capture;
  RateLimitedSink sink{capture.sink(), 1000, [this] { return now; }};
};

TEST_F(RateLimitedSinkTest, DropsPastTheBudgetAndCountsTheDropsBeforeTheNextSecondsFirstLine) {
  // Each line costs its message (68), its name (1) and the line overhead (32): 101 bytes, so
  // nine fit in a second of 1000.
  const std::string message(68, 'm');
  for (int i = 0; i < 25; ++i) sink.log(lineOf("a", message));
  EXPECT_EQ(9u, capture.messages("a").size());

  now += 999ms;  // still the same second
  sink.log(lineOf("a", message));
  EXPECT_EQ(9u, capture.messages("a").size());

  now += 1ms;
  sink.log(lineOf("a", "after the flood"));
  const std::vector<std::string> messages = capture.messages("a");
  ASSERT_EQ(11u, messages.size());
  EXPECT_EQ("Dropped 17 lines over the log's rate limit", messages[9]);
  EXPECT_EQ(spdlog::level::warn, capture.lines()[9].level);
  EXPECT_EQ("after the flood", messages[10]);

  now += 5s;  // a quiet second after it: no note without drops
  sink.log(lineOf("a", "later"));
  EXPECT_EQ("later", capture.messages("a").back());
  EXPECT_EQ(12u, capture.messages("a").size());
}

TEST_F(RateLimitedSinkTest, EachNameHasItsOwnBudgetAndASecondsFirstLineAlwaysGoes) {
  for (int i = 0; i < 100; ++i) sink.log(lineOf("flood", std::string(200, 'f')));
  sink.log(lineOf("other", "still written"));
  EXPECT_EQ(std::vector<std::string>{"still written"}, capture.messages("other"));

  const std::string huge(5000, 'h');
  sink.log(lineOf("big", huge));
  sink.log(lineOf("big", "x"));
  EXPECT_EQ(std::vector<std::string>{huge}, capture.messages("big"));
}

}  // namespace
}  // namespace platform::logging
