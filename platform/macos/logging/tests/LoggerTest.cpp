#include "platform/macos/logging/Logger.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(c.expected, renderLogFormat(c.format, {LogArgument("10.0.0.5")}));
  }
}

TEST(LogFormat, EachConversionTakesTheNextArgumentWhateverItsType) {
  EXPECT_EQ("attempt 3/30 after 5 s, ok=true",
            renderLogFormat("attempt %d/%ld after %.1f s, ok=%{bool}d",
                            {LogArgument(3), LogArgument(30L), LogArgument(5.0), LogArgument(true)}));
}

TEST(Logger, CaptureSeesRecordsWithSubsystemCategoryAndLevel) {
  LogCapture capture;
  Logger logger("com.norvo.vesk", "GuestAgentClient");
  logger.info("Received IP address: %{public}s", std::string("10.0.0.5"));
  logger.error("failed: %d", 7);

  const auto records = capture.records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("com.norvo.vesk", records[0].subsystem);
  EXPECT_EQ("GuestAgentClient", records[0].category);
  EXPECT_EQ(LogLevel::info, records[0].level);
  EXPECT_EQ("Received IP address: 10.0.0.5", records[0].message);
  EXPECT_EQ(LogLevel::error, records[1].level);
  EXPECT_TRUE(capture.contains("failed: 7"));
  EXPECT_EQ(std::vector<std::string>{}, capture.messages("Console"));
}

}  // namespace
}  // namespace platform::macos
