/*
 * Builds a logger's record name once and passes each message, with its level mapped to spdlog's,
 * to the host channel.
 */
#include "platform/macos/logging/Logger.h"

#include "platform/logging/Channels.h"

namespace platform::macos {

namespace {

spdlog::level::level_enum channelLevel(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    // spdlog has no notice level, so it goes out as warn, between info and err.
    case LogLevel::notice: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::fault: return spdlog::level::critical;
  }
  return spdlog::level::warn;
}

}  // namespace

// name_ reads the members, not the moved-from parameters, so it must stay declared after them.
Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), name_(subsystem_ + ":" + category_) {}

void Logger::write(LogLevel level, std::string_view message) const {
  logging::hostChannel().write(name_, channelLevel(level), message);
}

}  // namespace platform::macos
