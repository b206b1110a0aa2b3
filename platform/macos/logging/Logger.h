#pragma once
// Stand-in for the system's unified logging: one logger per (subsystem, category) that renders the
// platform's format strings ("%{public}s", "%d", ...) as text and hands each record to the
// process's log sink (standard error, the file named by NORVO_LOG_FILE, or a test's capture).
//
// Thread safety: Logger values are immutable and safe for concurrent use; sinks are swapped
// under a lock and called one record at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/macos/logging/LogFormat.h"

namespace platform::macos {

enum class LogLevel { debug, info, notice, error, fault };

// "debug", "info", "default", "error", "fault": the names the platform shows for each level.
std::string_view logLevelName(LogLevel level);

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level;
  std::string message;
};

// Receives every record of the process. Called on the thread that logged, one record at a time.
using LogSink = std::function<void(const LogRecord&)>;

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Each renders `format` with `args` (see LogFormat.h) and writes one record at that level.
  // The plain "default" level of the platform is `notice`.
  template <typename... Args>
  void debug(std::string_view format, const Args&... args) const {
    write(LogLevel::debug, renderLogFormat(format, {LogArgument(args)...}));
  }
  template <typename... Args>
  void info(std::string_view format, const Args&... args) const {
    write(LogLevel::info, renderLogFormat(format, {LogArgument(args)...}));
  }
  template <typename... Args>
  void notice(std::string_view format, const Args&... args) const {
    write(LogLevel::notice, renderLogFormat(format, {LogArgument(args)...}));
  }
  template <typename... Args>
  void error(std::string_view format, const Args&... args) const {
    write(LogLevel::error, renderLogFormat(format, {LogArgument(args)...}));
  }
  template <typename... Args>
  void fault(std::string_view format, const Args&... args) const {
    write(LogLevel::fault, renderLogFormat(format, {LogArgument(args)...}));
  }

  void write(LogLevel level, std::string message) const;

 private:
  std::string subsystem_;
  std::string category_;
};

// Replaces the process's sink; returns the previous one. An empty sink restores the default
// (standard error, or the file named by NORVO_LOG_FILE, opened for appending).
LogSink setLogSink(LogSink sink);

// Collects every record written while it lives, for tests. Not nestable across threads of
// different tests; one capture at a time per process.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // The messages of one category, in order, e.g. messages("GuestAgentClient").
  std::vector<std::string> messages(std::string_view category) const;
  // True when some record of any category has exactly this message.
  bool contains(std::string_view message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LogSink previous_;
};

}  // namespace platform::macos
