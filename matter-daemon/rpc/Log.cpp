/*
 * Turns printf-style calls into finished text and writes it to the daemon's log channel under the
 * caller's tag, with one function per level generated from a single macro.
 */
#include "matter-daemon/rpc/Log.h"

#include <cstdarg>

#include "platform/logging/Channels.h"
#include "platform/logging/PrintfText.h"

namespace rpc {

// A function cannot forward its own `...`, so each level needs a body that opens a `va_list`. The
// text is built before `va_end` and owns its characters, so the write no longer touches the
// arguments.
#define NORVO_RPC_LOG_FUNCTION(name, level)                                                       \
  void name(const char* tag, const char* format, ...) {                                           \
    va_list args;                                                                                 \
    va_start(args, format);                                                                       \
    const std::string message = platform::logging::printfText(format, args);                      \
    va_end(args);                                                                                 \
    platform::logging::daemonChannel().write(tag, level, message);                                \
  }

NORVO_RPC_LOG_FUNCTION(logInfo, spdlog::level::info)
NORVO_RPC_LOG_FUNCTION(logWarn, spdlog::level::warn)
NORVO_RPC_LOG_FUNCTION(logError, spdlog::level::err)

#undef NORVO_RPC_LOG_FUNCTION

}  // namespace rpc
