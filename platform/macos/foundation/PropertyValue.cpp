/*
 * Converts bytes to hexadecimal text and back, so that data can be stored in text formats;
 * hexString's output always passes dataFromHex unchanged.
 */
#include "platform/macos/foundation/PropertyValue.h"

namespace platform::macos {

namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexString(const Data& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::optional<Data> dataFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Data out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "aB" gives 10 << 4 | 11 = 171. One bad digit rejects the
    // whole text, so no partial data is returned.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace platform::macos
