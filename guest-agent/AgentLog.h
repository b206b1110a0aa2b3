#pragma once
// The agent's loggers: spdlog loggers whose lines read
//   2026-01-02T03:04:05+0100 info NorvoVeskGuestAgent: [NorvoVeskGuestAgent] message
// (local time, level, label, the source module in brackets, the message with control
// characters escaped: platform/logging's agent format), at level info unless told otherwise.
//
// Thread safety: the loggers and sinks made here are safe for concurrent use.

#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace guest_agent {

inline constexpr const char* kAgentLoggerLabel = "NorvoVeskGuestAgent";
inline constexpr const char* kAgentLogSource = "NorvoVeskGuestAgent";

// The process's standard-error sink, shared by every logger of the agent.
spdlog::sink_ptr standardErrorSink();

// A logger labelled `label` that writes through `sink` in the agent's line format, with level
// info. Not registered anywhere: the caller owns it.
std::shared_ptr<spdlog::logger> makeAgentLogger(const std::string& label, spdlog::sink_ptr sink);

// Sends the protobuf runtime's own messages (such as a refused non-UTF-8 string) through
// `logger` instead of its default stderr format. Process-wide; the last call wins.
void routeProtobufLogsTo(std::shared_ptr<spdlog::logger> logger);

}  // namespace guest_agent
