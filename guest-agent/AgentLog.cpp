/*
 * Builds the agent's loggers and sends protobuf's own log messages into one of them. Protobuf
 * takes a plain function as its handler, which can carry no state, so the target logger sits in a
 * mutex-guarded global that each message reads and each routing call replaces.
 */
#include "guest-agent/AgentLog.h"

#include <mutex>

#include <google/protobuf/stubs/logging.h>

#include "guest-agent/Utf8Text.h"
#include "platform/logging/Channels.h"
#include "platform/logging/LineFormats.h"

namespace guest_agent {
namespace {

// The logger of routeProtobufLogsTo. Protected by protobufLoggerMutex.
std::mutex protobufLoggerMutex;
std::shared_ptr<spdlog::logger> protobufLogger;

spdlog::level::level_enum levelOf(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO: return spdlog::level::info;
    case google::protobuf::LOGLEVEL_WARNING: return spdlog::level::warn;
    case google::protobuf::LOGLEVEL_ERROR: return spdlog::level::err;
    case google::protobuf::LOGLEVEL_FATAL: return spdlog::level::critical;
  }
  // A level outside the four cases is logged as an error.
  return spdlog::level::err;
}

void logProtobufMessage(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
  const std::lock_guard lock(protobufLoggerMutex);
  // The text is an argument, not the format string, so braces in it print as they are.
  if (protobufLogger) protobufLogger->log(levelOf(level), "{}", message);
}

}  // namespace

void routeProtobufLogsTo(std::shared_ptr<spdlog::logger> logger) {
  {
    const std::lock_guard lock(protobufLoggerMutex);
    protobufLogger = std::move(logger);
  }
  // Installed after the logger is stored, so the first message handled already finds it.
  google::protobuf::SetLogHandler(&logProtobufMessage);
}

spdlog::sink_ptr standardErrorSink() {
  static const spdlog::sink_ptr sink = platform::logging::makeStandardErrorSink();
  return sink;
}

std::shared_ptr<spdlog::logger> makeAgentLogger(const std::string& label, spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>(label, std::move(sink));
  logger->set_formatter(platform::logging::agentLineFormat(kAgentLogSource, escapeControlCharacters));
  logger->set_level(spdlog::level::info);
  return logger;
}

}  // namespace guest_agent
