/*
 * Formats twice: the first pass only measures, the second fills a string of exactly that length.
 */
#include "platform/logging/PrintfText.h"

#include <cstdio>

namespace platform::logging {

std::string printfText(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  va_list render;
  va_copy(render, args);
  // The extra byte is the terminator, which falls on the string's own.
  std::vsnprintf(text.data(), text.size() + 1, format, render);
  va_end(render);
  return text;
}

}  // namespace platform::logging
