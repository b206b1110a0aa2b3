/*
 * Turns a printf-style call into one finished string first, then hands that to the platform's
 * writer in a single call.
 */
#include "unified-matter-sdk/util/StdoutLine.h"

#include <cstdarg>

#include "platform/logging/Channels.h"
#include "platform/logging/PrintfText.h"

namespace unified {

void printStdout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::logging::printfText(format, args);
  va_end(args);
  platform::logging::writeStandardOutput(text);
}

}  // namespace unified
