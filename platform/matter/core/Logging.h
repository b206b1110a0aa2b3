#pragma once
// The Matter stack's logging: lines "<E|P|D> [<module>] <message>" on standard error, written
// through the Matter channel of platform/logging (a test reads them with its LogCapture, where
// the line's name is the module and E, P and D are spdlog's err, info and debug).
//
// Thread safety: safe to call from any thread; each line is written whole.

#include "platform/matter/core/Error.h"

namespace matter::logging {

enum class Level { kError, kProgress, kDetail };

// Writes one line at `level` under `module`; `format` is printf-style.
void log(Level level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Logs `error` at error level as "<text> at <file>:<line>", the stack's form for failures that
// are only logged.
void logFailure(const char* module, const Error& error);

}  // namespace matter::logging

#define MATTER_LOG_ERROR(module, ...) ::matter::logging::log(::matter::logging::Level::kError, module, __VA_ARGS__)
#define MATTER_LOG_PROGRESS(module, ...) ::matter::logging::log(::matter::logging::Level::kProgress, module, __VA_ARGS__)
#define MATTER_LOG_DETAIL(module, ...) ::matter::logging::log(::matter::logging::Level::kDetail, module, __VA_ARGS__)
