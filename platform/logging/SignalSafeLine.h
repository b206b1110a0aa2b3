#pragma once
// The Matter stack's error line "E [<module>] <text>" for signal handlers, where the channels
// (which lock and allocate) must not run: assembled in a fixed buffer and written to standard
// error with write(2), with no locks, no allocation and no stdio. Too long a line is cut, never
// overrun. No LogCapture takes these lines.
//
// Thread safety: each value belongs to the thread (or handler) that made it.

#include <cstddef>

namespace platform::logging {

class SignalSafeLine {
 public:
  // Starts the line with "E [<module>] ".
  explicit SignalSafeLine(const char* module);

  // Appends `text`.
  SignalSafeLine& text(const char* text);
  // Appends the decimal form of `value`, right-aligned in `width` characters like printf's "%*d".
  SignalSafeLine& number(int value, int width = 0);
  // Writes the line so far without its end: the caller completes it.
  void writeOpen() const;
  // Writes the line and its newline.
  void write() const;

 private:
  char buffer_[256];
  std::size_t length_ = 0;
};

}  // namespace platform::logging
