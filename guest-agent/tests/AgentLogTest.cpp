/*
 * Checks the agent logger's output by capturing it through a sink and reading the text back. One
 * test pins the exact line layout, the other that a logged value cannot start a new line.
 */
#include <gtest/gtest.h>

#include <regex>

#include "guest-agent/AgentLog.h"
#include "platform/logging/LogCapture.h"

namespace {

TEST(AgentLogTest, LineFormatAndLevels) {
  platform::logging::LogCapture out;
  const auto logger = guest_agent::makeAgentLogger("NorvoVeskGuestAgent", out.sink());
  logger->debug("dropped");
  logger->info("Starting gRPC server on VSOCK port {}", 50051);
  logger->warn("careful");
  // regex_match must cover the whole captured text, so a debug line that got through would fail
  // the test.
  const std::regex expected(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4} info NorvoVeskGuestAgent: "
      "\\[NorvoVeskGuestAgent\\] Starting gRPC server on VSOCK port 50051\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4} warning NorvoVeskGuestAgent: "
      "\\[NorvoVeskGuestAgent\\] careful\n");
  EXPECT_TRUE(std::regex_match(out.text(), expected)) << out.text();
}

TEST(AgentLogTest, PeerTextCannotForgeALine) {
  platform::logging::LogCapture out;
  const auto logger = guest_agent::makeAgentLogger("NorvoVeskGuestAgent.checkHealth", out.sink());
  logger->info("Health check to {} failed", "http://x/\n2026-01-01T00:00:00+0000 info forged");
  const std::string line = out.text();
  EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
  EXPECT_NE(std::string::npos, line.find("NorvoVeskGuestAgent.checkHealth: [NorvoVeskGuestAgent] "));
  EXPECT_NE(std::string::npos, line.find("http://x/\\u{A}2026"));
}

}  // namespace
