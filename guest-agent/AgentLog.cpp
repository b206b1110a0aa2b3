#include "guest-agent/AgentLog.h"

#include <ctime>
#include <mutex>

#include <google/protobuf/stubs/logging.h>

#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "guest-agent/Utf8Text.h"

namespace guest_agent {
namespace {

// Renders one record as one line of the agent's format. Stateless; spdlog calls it under the
// sink's lock.
class AgentLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& out) override {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(message.time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    append(out, std::string_view(stamp, stampLength));
    append(out, " ");
    append(out, spdlog::level::to_string_view(message.level));
    append(out, " ");
    append(out, message.logger_name);
    append(out, ": [");
    append(out, kAgentLogSource);
    append(out, "] ");
    append(out, escapeControlCharacters(std::string_view(message.payload.data(), message.payload.size())));
    append(out, "\n");
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<AgentLineFormatter>();
  }

 private:
  template <class Text>
  static void append(spdlog::memory_buf_t& out, const Text& text) {
    const std::string_view view(text.data(), text.size());
    out.append(view.data(), view.data() + view.size());
  }
  static void append(spdlog::memory_buf_t& out, const char* text) { append(out, std::string_view(text)); }
};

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
  return spdlog::level::err;
}

void logProtobufMessage(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
  const std::lock_guard lock(protobufLoggerMutex);
  if (protobufLogger) protobufLogger->log(levelOf(level), "{}", message);
}

}  // namespace

void routeProtobufLogsTo(std::shared_ptr<spdlog::logger> logger) {
  {
    const std::lock_guard lock(protobufLoggerMutex);
    protobufLogger = std::move(logger);
  }
  google::protobuf::SetLogHandler(&logProtobufMessage);
}

spdlog::sink_ptr standardErrorSink() {
  static const spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  return sink;
}

std::shared_ptr<spdlog::logger> makeAgentLogger(const std::string& label, spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>(label, std::move(sink));
  logger->set_formatter(std::make_unique<AgentLineFormatter>());
  logger->set_level(spdlog::level::info);
  return logger;
}

}  // namespace guest_agent
