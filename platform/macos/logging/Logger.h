#pragma once
// Stand-in for the system's unified logging: one logger per (subsystem, category) that renders the
// platform's format strings ("%{public}s", "%d", ...) as text and writes each record as one line
// "<local time> <subsystem>:<category> <level>: <message>" through the host channel of
// platform/logging (standard error, the file named by NORVO_LOG_FILE, or a test's LogCapture,
// where the line's name is "<subsystem>:<category>").
//
// Thread safety: Logger values are immutable and safe for concurrent use; each record is
// written whole.

#include <string>
#include <string_view>

#include "platform/macos/logging/LogFormat.h"

namespace platform::macos {

// Shown as "debug", "info", "default", "error" and "fault".
enum class LogLevel { debug, info, notice, error, fault };

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }
  // "<subsystem>:<category>", the name its lines carry.
  const std::string& name() const { return name_; }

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

  void write(LogLevel level, std::string_view message) const;

 private:
  std::string subsystem_;
  std::string category_;
  std::string name_;
};

}  // namespace platform::macos
