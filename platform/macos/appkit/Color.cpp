/*
 * Turns a colour into its lower-case name, which Image::describe appends to an image's name.
 */
#include "platform/macos/appkit/Color.h"

namespace platform::macos {

std::string_view colorName(Color color) {
  switch (color) {
    case Color::yellow: return "yellow";
    case Color::green: return "green";
    case Color::red: return "red";
    case Color::gray: return "gray";
    case Color::secondary: return "secondary";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

}  // namespace platform::macos
