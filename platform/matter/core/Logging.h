#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::logging {

enum class Level { kError, kProgress, kDetail };

// Writes one line "<E|P|D> [<module>] <message>" to the current sink (standard error unless a
// capture is active). `format` is printf-style. Safe to call from any thread.
void log(Level level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Logs `error` at error level as "<text> at <file>:<line>", the stack's form for failures that
// are only logged.
void logFailure(const char* module, const Error& error);

// Collects every line logged while it lives, instead of writing them to standard error.
// Captures do not nest. Safe for concurrent logging; read lines() from any thread.
class ScopedCapture {
 public:
  struct Line {
    Level level;
    std::string module;
    std::string message;
  };
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  // A copy of the lines captured so far, in logging order.
  std::vector<Line> lines() const;
  // The messages only, in logging order.
  std::vector<std::string> messages() const;
  // True when some captured message equals `message`.
  bool contains(const std::string& message) const;
};

}  // namespace matter::logging

#define MATTER_LOG_ERROR(module, ...) ::matter::logging::log(::matter::logging::Level::kError, module, __VA_ARGS__)
#define MATTER_LOG_PROGRESS(module, ...) ::matter::logging::log(::matter::logging::Level::kProgress, module, __VA_ARGS__)
#define MATTER_LOG_DETAIL(module, ...) ::matter::logging::log(::matter::logging::Level::kDetail, module, __VA_ARGS__)
