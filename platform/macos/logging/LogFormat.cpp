/*
 * Copies a format string to the output character by character, replacing each conversion with the
 * text of the next argument. Arguments arrive already turned into text, so flags, width, precision
 * and length are skipped and change nothing in the result.
 */
#include "platform/macos/logging/LogFormat.h"

#include <cctype>
#include <cstdio>

namespace platform::macos {

LogArgument::LogArgument(double value) {
  char buffer[64];
  // Gives six significant digits without trailing zeros, so 5.0 becomes "5" and 1234567.0 becomes
  // "1.23457e+06".
  std::snprintf(buffer, sizeof buffer, "%g", value);
  text_ = buffer;
}

namespace {

// Skips one conversion's annotation, flags, width, precision and length; returns the index of
// its conversion character (or format.size() when the format ends first).
size_t skipConversionPrefix(std::string_view format, size_t i) {
  if (i < format.size() && format[i] == '{') {
    const size_t close = format.find('}', i);
    i = close == std::string_view::npos ? format.size() : close + 1;
  }
  while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) ++i;
  while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.' ||
                               format[i] == '*'))
    ++i;
  while (i < format.size() && std::string_view("hlqLjzt").find(format[i]) != std::string_view::npos) ++i;
  return i;
}

}  // namespace

std::string renderLogFormat(std::string_view format, std::initializer_list<LogArgument> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Leaves i on the conversion character, which the loop's ++i then steps over: for "%{public}s"
    // the skip starts at 1 and returns 9, the index of "s".
    i = skipConversionPrefix(format, i + 1);
    if (next == args.end()) {
      out += "<missing>";
    } else {
      out += next->text();
      ++next;
    }
  }
  return out;
}

}  // namespace platform::macos
