/*
 * Builds the process's outputs on first use, pairing each channel with its sink and line format.
 * Only the host's lines pass through a rate limit, whether they end in a file or on standard
 * error. Plain program output goes straight to a sink of its own, without a channel.
 */
#include "platform/logging/Channels.h"

#include <cstdlib>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/logging/CappedLogFile.h"
#include "platform/logging/LineFormats.h"
#include "platform/logging/RateLimitedSink.h"

namespace platform::logging {
namespace {

spdlog::sink_ptr standardOutputSink() { return std::make_shared<spdlog::sinks::stdout_sink_mt>(); }

// The host's lines stand for the system log's, which bounds what one process may write there.
spdlog::sink_ptr logFileOrStandardErrorSink() {
  const char* path = std::getenv("NORVO_LOG_FILE");
  // An empty variable counts as unset. A file that cannot be opened gives a null sink, and control
  // falls through to standard error.
  if (path && *path) {
    if (spdlog::sink_ptr file = CappedLogFile::open(path)) return std::make_shared<RateLimitedSink>(std::move(file));
  }
  return std::make_shared<RateLimitedSink>(makeStandardErrorSink());
}

}  // namespace

// Each channel is made on first use and never destroyed (see the header).
Channel& hostChannel() {
  // The static's initialiser runs once even when threads race here, so the environment is read a
  // single time and later changes to it have no effect.
  static Channel& channel = *new Channel(logFileOrStandardErrorSink(), hostLineFormat());
  return channel;
}

Channel& matterChannel() {
  static Channel& channel = *new Channel(makeStandardErrorSink(), matterLineFormat());
  return channel;
}

Channel& daemonChannel() {
  static Channel& channel = *new Channel(standardOutputSink(), daemonLineFormat());
  return channel;
}

void writeStandardOutput(std::string_view text) {
  static spdlog::sinks::sink& sink = []() -> spdlog::sinks::sink& {
    auto* plain = new spdlog::sinks::stdout_sink_mt();
    plain->set_formatter(plainTextFormat());
    return *plain;
  }();
  // The view carries its length, so `text` needs no terminating null.
  sink.log(spdlog::details::log_msg(spdlog::string_view_t(), spdlog::level::info,
                                     spdlog::string_view_t(text.data(), text.size())));
}

spdlog::sink_ptr makeStandardErrorSink() { return std::make_shared<spdlog::sinks::stderr_sink_mt>(); }

}  // namespace platform::logging
