#pragma once
// The daemon's log lines: "[<level> - <tag>] <message>\n" on standard output, where the level is
// "info", "warn" or "error" and the tag names the component ("Manager", "UnixTransport", ...),
// written through the daemon channel of platform/logging (a test reads them with its
// LogCapture, where the line's name is the tag). Messages use printf formats, checked by the
// compiler.
//
// Thread safety: safe for concurrent use; each line is written whole. Not for signal handlers.

namespace rpc {

// Writes one line at that level under `tag`.
void logInfo(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarn(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logError(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace rpc
