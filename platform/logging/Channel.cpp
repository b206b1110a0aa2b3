/*
 * Offers each line to a living LogCapture first and logs it to the output sink only when none
 * takes it, with a separate formatter copy for each route.
 */
#include "platform/logging/Channel.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include "platform/logging/LogCapture.h"

namespace platform::logging {

Channel::Channel(spdlog::sink_ptr output, std::unique_ptr<spdlog::formatter> format)
    : output_(std::move(output)), captureFormat_(std::move(format)) {
  output_->set_formatter(captureFormat_->clone());
}

void Channel::write(std::string_view name, spdlog::level::level_enum level, std::string_view message) {
  const spdlog::details::log_msg line(spdlog::string_view_t(name.data(), name.size()), level,
                                      spdlog::string_view_t(message.data(), message.size()));
  {
    // Held while the capture renders, since a formatter serves one thread at a time; the sink
    // locks for its own copy.
    const std::lock_guard lock(captureFormatMutex_);
    if (LogCapture::offer(line, *captureFormat_)) return;
  }
  output_->log(line);
}

}  // namespace platform::logging
