#pragma once
// Renders printf-style formats for the fronts whose callers use them (the Matter stack, the
// daemon, the unified layer's standard output). Safe from any thread.

#include <cstdarg>
#include <string>

namespace platform::logging {

// The text `format` makes of `args`; empty when the format cannot be rendered. Leaves `args`
// unused for the caller to va_end.
std::string printfText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform::logging
