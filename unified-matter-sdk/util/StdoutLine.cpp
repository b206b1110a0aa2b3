#include "unified-matter-sdk/util/StdoutLine.h"

#include <cstdarg>
#include <cstdio>

namespace unified {

void printStdout(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace unified
