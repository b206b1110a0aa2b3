#pragma once
// The named colours the application draws with: the system's status colours and the secondary
// text style.

#include <string_view>

namespace platform::macos {

enum class Color { yellow, green, red, gray, secondary };

// "yellow", "green", "red", "gray", "secondary".
std::string_view colorName(Color color);

}  // namespace platform::macos
