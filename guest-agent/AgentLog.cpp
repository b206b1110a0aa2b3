#include "guest-agent/AgentLog.h"

#include <ctime>

#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "guest-agent/Utf8Text.h"

namespace guest_agent {
namespace {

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

}  // namespace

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
