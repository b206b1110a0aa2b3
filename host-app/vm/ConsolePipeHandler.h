#pragma once
// Turns the guest's serial console byte stream into clean log lines: splits it at CR, LF and
// CR LF, decodes each line as UTF-8 (U+FFFD for ill-formed bytes), cleans it with
// sanitizeConsoleLine and logs every non-empty result at the default level, category "Console".
//
// The guest is outside the host's control, so its lines are capped: a line longer than
// kMaxConsoleLineBytes is logged in pieces of at most that many bytes (cut before a character,
// never inside one), and no more than one piece of pending bytes is kept between chunks.
//
// Thread safety: only on the VM queue (one thread); debug builds assert that every call comes
// from the thread of the first call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/macos/logging/Logger.h"

namespace norvo::vm {

namespace testing {
struct ConsolePipeHandlerProbe;
}

inline constexpr size_t kMaxConsoleLineBytes = 16 * 1024;

class ConsolePipeHandler {
 public:
  // A handler with an empty buffer that logs through `logger` (category "Console").
  explicit ConsolePipeHandler(platform::macos::Logger logger);

  // The logger the application's console handler uses: the main bundle identifier as
  // subsystem, category "Console".
  static platform::macos::Logger makeConsoleLogger();

  // Appends one chunk from the pipe to the buffer and logs every line it completes.
  void append(std::span<const std::uint8_t> chunk);

  // Logs what is left in the buffer as the last line and empties it; for end of file.
  void flush();

 private:
  friend struct testing::ConsolePipeHandlerProbe;

  // Logs every complete line in the buffer, and pieces of kMaxConsoleLineBytes of a longer
  // unterminated one; keeps the rest (fewer than kMaxConsoleLineBytes + 1 bytes) for the next
  // chunk. A CR that ends the buffer ends its line at once, so an LF at the start of the next
  // chunk ends an empty line, which is not logged.
  void processBuffer();

  // Decodes, cleans and logs one line (pieces of at most kMaxConsoleLineBytes); an empty result
  // is not logged.
  void logLine(std::string_view line);

  // Bytes waiting for the rest of their line.
  size_t pendingByteCount() const { return buffer_.size(); }

  void assertOnOwnerThread();

  platform::macos::Logger logger_;
  std::string buffer_;  // received bytes not yet logged
  std::thread::id owner_;
};

}  // namespace norvo::vm
