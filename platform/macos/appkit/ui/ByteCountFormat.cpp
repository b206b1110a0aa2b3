#include "platform/macos/appkit/ui/ByteCountFormat.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace platform::macos::ui {
namespace {

struct Unit {
  const char* name;
  int fractionDigits;
};

constexpr std::array<Unit, 4> units = {{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}}};

// `value` with `digits` decimals, trailing zeros dropped and the integer part grouped by ",".
std::string decimalText(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  std::string text = buffer;
  if (const std::size_t point = text.find('.'); point != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  const std::size_t integerEnd = std::min(text.find('.'), text.size());
  for (std::size_t at = integerEnd; at > 3; at -= 3) text.insert(at - 3, ",");
  return text;
}

}  // namespace

std::string formatMemoryByteCount(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes < 0) return "-" + formatMemoryByteCount(bytes == INT64_MIN ? INT64_MAX : -bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Move up while the count, as it would be shown, reaches 1024 of the current unit.
  while (unit + 1 < units.size()) {
    const double scale = std::pow(10.0, units[unit].fractionDigits);
    if (std::round(value * scale) / scale < 1024.0) break;
    value /= 1024.0;
    ++unit;
  }
  // A non-zero count never reads as zero.
  const double smallest = 1.0 / std::pow(10.0, units[unit].fractionDigits);
  if (value < smallest) value = smallest;
  return decimalText(value, units[unit].fractionDigits) + " " + units[unit].name;
}

}  // namespace platform::macos::ui
