#pragma once
// The process's log channels and outputs: one channel per line format that the process writes
// (see LineFormats.h), each opened on first use and kept until the process ends, so that threads
// still logging during exit find them.
//
// Thread safety: every function here is safe for concurrent use.

#include <string_view>

#include <spdlog/common.h>

#include "platform/logging/Channel.h"

namespace platform::logging {

// The host's format, to the file named by NORVO_LOG_FILE (opened for appending, closed on exec,
// when the variable is set at first use and the file can be opened; kept under kLogFileCapBytes
// with one older file beside it, see CappedLogFile.h), else to standard error. Either way each
// logger name writes at most kLogBytesPerSecond a second (see RateLimitedSink.h).
Channel& hostChannel();

// The Matter stack's format, to standard error.
Channel& matterChannel();

// The daemon's format, to standard output (flushed after each line).
Channel& daemonChannel();

// Writes `text` unchanged to standard output and flushes it, in order with the daemon's lines.
// It is the program's output rather than its log, so no LogCapture takes it.
void writeStandardOutput(std::string_view text);

// A new sink on standard error (flushed after each line) for loggers made by the caller; every
// console sink shares one lock, so lines of different formats never interleave.
spdlog::sink_ptr makeStandardErrorSink();

}  // namespace platform::logging
