/*
 * Formats printf-style messages and hands them to the Matter channel under a module name; failures
 * take the same path at error level.
 */
#include "platform/matter/core/Logging.h"

#include <cstdarg>

#include "platform/logging/Channels.h"
#include "platform/logging/PrintfText.h"

namespace matter::logging {
namespace {

spdlog::level::level_enum channelLevel(Level level) {
  switch (level) {
    case Level::kError: return spdlog::level::err;
    case Level::kProgress: return spdlog::level::info;
    case Level::kDetail: return spdlog::level::debug;
  }
  return spdlog::level::err;
}

}  // namespace

void log(Level level, const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = platform::logging::printfText(format, args);
  va_end(args);
  platform::logging::matterChannel().write(module, channelLevel(level), message);
}

void logFailure(const char* module, const Error& error) {
  // Any temporary string from text() lives until this statement ends, so its c_str() pointer is
  // valid while log() formats it.
  log(Level::kError, module, "%s at %s:%d", error.text().c_str(), error.file(), error.line());
}

}  // namespace matter::logging
