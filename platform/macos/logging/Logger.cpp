#include "platform/macos/logging/Logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace platform::macos {

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "default";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "default";
}

namespace {

std::string timestampNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buffer + n, sizeof buffer - n, ".%03d", static_cast<int>(millis));
  return buffer;
}

// Writes "<time> <subsystem>:<category> <level>: <message>" lines to stderr or NORVO_LOG_FILE.
void writeToDefaultStream(const LogRecord& record) {
  static std::FILE* stream = [] {
    const char* path = std::getenv("NORVO_LOG_FILE");
    if (path && *path) {
      if (std::FILE* file = std::fopen(path, "ae")) {
        std::setvbuf(file, nullptr, _IOLBF, 0);
        return file;
      }
    }
    return stderr;
  }();
  std::fprintf(stream, "%s %s:%s %.*s: %s\n", timestampNow().c_str(), record.subsystem.c_str(),
               record.category.c_str(), static_cast<int>(logLevelName(record.level).size()),
               logLevelName(record.level).data(), record.message.c_str());
}

struct SinkState {
  std::mutex mutex;
  LogSink sink;  // Protected by mutex; empty means the default stream.
};

SinkState& sinkState() {
  static SinkState state;
  return state;
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(LogLevel level, std::string message) const {
  const LogRecord record{subsystem_, category_, level, std::move(message)};
  SinkState& state = sinkState();
  std::lock_guard lock(state.mutex);
  if (state.sink) {
    state.sink(record);
  } else {
    writeToDefaultStream(record);
  }
}

LogSink setLogSink(LogSink sink) {
  SinkState& state = sinkState();
  std::lock_guard lock(state.mutex);
  std::swap(state.sink, sink);
  return sink;
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogRecord> records;  // Protected by mutex.
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  previous_ = setLogSink([state = state_](const LogRecord& record) {
    std::lock_guard lock(state->mutex);
    state->records.push_back(record);
  });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<std::string> LogCapture::messages(std::string_view category) const {
  std::vector<std::string> out;
  for (const LogRecord& record : records()) {
    if (record.category == category) out.push_back(record.message);
  }
  return out;
}

bool LogCapture::contains(std::string_view message) const {
  const auto all = records();
  return std::any_of(all.begin(), all.end(), [&](const LogRecord& r) { return r.message == message; });
}

}  // namespace platform::macos
