/*
 * Checks the text rendered from format strings, then what a LogCapture holds after a Logger writes
 * through the host channel. The rendering tests call renderLogFormat directly. The logger tests
 * create the capture before they log, then compare the captured lines' names, levels, messages or
 * full text.
 */
#include "platform/macos/logging/Logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/logging/LogCapture.h"

namespace platform::macos {
namespace {

TEST(LogFormat, RendersPlatformSpecifiersAsText) {
  struct Case {
    const char* why;
    std::string format;
    std::string expected;
  } cases[] = {
      {"public string", "Received IP address: %{public}s", "Received IP address: 10.0.0.5"},
      {"private annotation is shown too", "path %{private}@", "path 10.0.0.5"},
      {"plain conversion", "at %s.", "at 10.0.0.5."},
      {"percent sign", "100%% of %s", "100% of 10.0.0.5"},
      {"no argument left", "%s and %d", "10.0.0.5 and <missing>"},
      {"format ends inside a conversion", "bad %{public", "bad 10.0.0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case passes this single argument, so a second conversion finds none left, while an
    // unclosed brace swallows the rest of the format and still takes it.
    EXPECT_EQ(c.expected, renderLogFormat(c.format, {LogArgument("10.0.0.5")}));
  }
}

TEST(LogFormat, EachConversionTakesTheNextArgumentWhateverItsType) {
  // The precision in %.1f has no effect: 5.0 is already text when the format is read, so the
  // result is "5", not "5.0".
  EXPECT_EQ("attempt 3/30 after 5 s, ok=true",
            renderLogFormat("attempt %d/%ld after %.1f s, ok=%{bool}d",
                            {LogArgument(3), LogArgument(30L), LogArgument(5.0), LogArgument(true)}));
}

TEST(Logger, CaptureSeesRecordsWithSubsystemCategoryAndLevel) {
  logging::LogCapture capture;
  Logger logger("com.norvo.vesk", "GuestAgentClient");
  logger.info("Received IP address: %{public}s", std::string("10.0.0.5"));
  logger.error("failed: %d", 7);

  const auto lines = capture.lines();
  // A wrong count ends the test here, because the checks below index both lines.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("com.norvo.vesk:GuestAgentClient", lines[0].name);
  EXPECT_EQ(spdlog::level::info, lines[0].level);
  EXPECT_EQ("Received IP address: 10.0.0.5", lines[0].message);
  EXPECT_EQ(spdlog::level::err, lines[1].level);
  EXPECT_TRUE(capture.contains("failed: 7"));
  EXPECT_EQ(std::vector<std::string>{}, capture.messages("com.norvo.vesk:Console"));
}

TEST(Logger, EachLevelIsShownUnderThePlatformsName) {
  logging::LogCapture capture;
  const Logger logger("com.norvo.vesk", "Console");
  logger.debug("m");
  logger.info("m");
  logger.notice("m");
  logger.error("m");
  logger.fault("m");
  // Same order as the calls above, since the loop pairs names with lines by index.
  const char* names[] = {"debug", "info", "default", "error", "fault"};
  const auto lines = capture.lines();
  ASSERT_EQ(5u, lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // The time varies, so only its shape is matched; regex_match must cover the whole text, final
    // newline included.
    const std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} com\\.norvo\\.vesk:Console " +
                          std::string(names[i]) + ": m\n");
    EXPECT_TRUE(std::regex_match(lines[i].text, line)) << lines[i].text;
  }
}

}  // namespace
}  // namespace platform::macos
