#pragma once
// The daemon's log lines: "[<level> - <tag>] <message>\n" on standard output, where the level is
// "info", "warn" or "error" and the tag names the component ("Manager", "UnixTransport", ...).
// Messages use printf formats, checked by the compiler.
//
// Thread safety: safe for concurrent use; each line is written whole. Not for signal handlers.

#include <functional>
#include <string_view>

namespace rpc {

enum class LogLevel { info, warn, error };

// "info", "warn" or "error".
std::string_view logLevelName(LogLevel level);

// Writes one line at `level` under `tag`.
void logInfo(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarn(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives each whole line, newline included. Called on the logging thread, one line at a time.
using LogSink = std::function<void(std::string_view line)>;

// Sends every later line to `sink` instead of standard output; an empty sink restores standard
// output. For tests that read the lines back.
void setLogSink(LogSink sink);

}  // namespace rpc
