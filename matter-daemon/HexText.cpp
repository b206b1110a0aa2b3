/*
 * Writes each byte as two hexadecimal digits, high half first: 0x0A gives "0A", and no bytes give
 * an empty string.
 */
#include "matter-daemon/HexText.h"

namespace matterd {

std::string upperHex(std::span<const std::uint8_t> bytes, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += separator;
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace matterd
