#include "host-app/vm/ConsolePipeHandler.h"

#include <cassert>

#include "platform/macos/foundation/Bundle.h"
#include "host-app/vm/ConsoleLineSanitizer.h"
#include "common/text/Utf8.h"

namespace norvo::vm {

namespace {

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of the longest prefix of `bytes` of at most `limit` bytes that does not end inside
// a UTF-8 character (a malformed run of continuation bytes is cut at `limit`).
size_t pieceLength(std::string_view bytes, size_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  for (size_t cut = limit; cut > 0 && cut + 3 >= limit; --cut) {
    if (!isContinuationByte(bytes[cut])) return cut;
  }
  return limit;
}

}  // namespace

ConsolePipeHandler::ConsolePipeHandler(platform::macos::Logger logger) : logger_(std::move(logger)) {}

platform::macos::Logger ConsolePipeHandler::makeConsoleLogger() {
  return platform::macos::Logger(platform::macos::mainBundleIdentifier(), "Console");
}

void ConsolePipeHandler::assertOnOwnerThread() {
  if (owner_ == std::thread::id()) owner_ = std::this_thread::get_id();
  assert(owner_ == std::this_thread::get_id() && "ConsolePipeHandler is used only on the VM queue");
}

void ConsolePipeHandler::append(std::span<const std::uint8_t> chunk) {
  assertOnOwnerThread();
  buffer_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  processBuffer();
}

void ConsolePipeHandler::processBuffer() {
  assertOnOwnerThread();
  const std::string_view bytes(buffer_);
  size_t start = 0;
  for (;;) {
    const std::string_view rest = bytes.substr(start);
    // A line end further away than the cap does not matter yet: the piece before it goes first.
    const size_t end = rest.substr(0, kMaxConsoleLineBytes + 1).find_first_of("\r\n");
    if (end != std::string_view::npos) {
      const bool crLf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
      logLine(rest.substr(0, end));
      start += end + (crLf ? 2 : 1);
    } else if (rest.size() > kMaxConsoleLineBytes) {
      const size_t piece = pieceLength(rest, kMaxConsoleLineBytes);
      logLine(rest.substr(0, piece));
      start += piece;
    } else {
      break;
    }
  }
  buffer_.erase(0, start);
}

void ConsolePipeHandler::flush() {
  assertOnOwnerThread();
  if (buffer_.empty()) return;
  logLine(buffer_);
  buffer_.clear();
}

void ConsolePipeHandler::logLine(std::string_view line) {
  assertOnOwnerThread();
  while (!line.empty()) {
    const size_t piece = pieceLength(line, kMaxConsoleLineBytes);
    const std::string text = sanitizeConsoleLine(text::decodeUtf8Lossy(line.substr(0, piece)));
    if (!text.empty()) logger_.notice("%{public}s", text);
    line.remove_prefix(piece);
  }
}

}  // namespace norvo::vm
