/*
 * Appended characters gather in one bounded buffer, which the write methods hand to writeAll
 * without clearing it.
 */
#include "platform/logging/SignalSafeLine.h"

#include <unistd.h>

#include "platform/logging/WriteAll.h"

namespace platform::logging {

SignalSafeLine::SignalSafeLine(const char* module) { text("E [").text(module).text("] "); }

SignalSafeLine& SignalSafeLine::text(const char* text) {
  while (*text != '\0' && length_ < sizeof(buffer_)) buffer_[length_++] = *text++;
  return *this;
}

SignalSafeLine& SignalSafeLine::number(int value, int width) {
  char digits[12];
  int count = 0;
  // Unsigned negation stays defined for INT_MIN, whose magnitude no int can hold.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  // Digits come lowest first, so 42 is stored as '2', '4' and copied out backwards.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[count++] = '-';
  for (int pad = width - count; pad > 0; --pad) text(" ");
  while (count > 0 && length_ < sizeof(buffer_)) buffer_[length_++] = digits[--count];
  return *this;
}

void SignalSafeLine::writeOpen() const { writeAll(STDERR_FILENO, buffer_, length_); }

void SignalSafeLine::write() const {
  writeOpen();
  // Sent separately, so a full buffer still gets its newline.
  writeAll(STDERR_FILENO, "\n", 1);
}

}  // namespace platform::logging
