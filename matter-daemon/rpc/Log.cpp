#include "matter-daemon/rpc/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace rpc {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Protected by sinkMutex().
LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

void writeLine(LogLevel level, const char* tag, const char* format, va_list args) {
  std::string line = "[";
  line += logLevelName(level);
  line += " - ";
  line += tag;
  line += "] ";

  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    const std::size_t prefix = line.size();
    line.resize(prefix + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format, args);
    line.resize(prefix + static_cast<std::size_t>(length));
  }
  line += '\n';

  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "info";
    case LogLevel::warn:
      return "warn";
    case LogLevel::error:
      return "error";
  }
  return "error";
}

#define NORVO_RPC_LOG_FUNCTION(name, level)             \
  void name(const char* tag, const char* format, ...) { \
    va_list args;                                       \
    va_start(args, format);                             \
    writeLine(level, tag, format, args);                \
    va_end(args);                                       \
  }

NORVO_RPC_LOG_FUNCTION(logInfo, LogLevel::info)
NORVO_RPC_LOG_FUNCTION(logWarn, LogLevel::warn)
NORVO_RPC_LOG_FUNCTION(logError, LogLevel::error)

#undef NORVO_RPC_LOG_FUNCTION

void setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  currentSink() = std::move(sink);
}

}  // namespace rpc
