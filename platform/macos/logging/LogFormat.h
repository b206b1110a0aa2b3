#pragma once
// Renders the platform's log format strings. A conversion is '%', an optional privacy or type
// annotation in braces ("{public}", "{private}", ...; shown as plain text here), printf flags,
// width, precision and length modifiers, and a conversion character. Each conversion takes the
// next argument, whatever its character says, and prints it in its natural text form, so a
// mismatched specifier can never read the wrong type. "%%" is a percent sign; a conversion with
// no argument left prints "<missing>"; arguments left over are ignored.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::macos {

// One argument, already turned into text.
class LogArgument {
 public:
  LogArgument(std::string_view text) : text_(text) {}
  LogArgument(const std::string& text) : text_(text) {}
  LogArgument(const char* text) : text_(text ? text : "(null)") {}
  LogArgument(bool value) : text_(value ? "true" : "false") {}
  LogArgument(char value) : text_(1, value) {}
  LogArgument(double value);
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  LogArgument(T value) : text_(std::to_string(value)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string renderLogFormat(std::string_view format, std::initializer_list<LogArgument> args);

}  // namespace platform::macos
