#include "unified-matter-sdk/util/Backtrace.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/matter/core/Logging.h"

namespace unified {
namespace {

constexpr const char* kModule = "Backtrace";
constexpr int kCrashSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGTRAP, SIGFPE};
constexpr size_t kSignalCount = std::size(kCrashSignals);
constexpr int kMaxFrames = 50;

// The action each signal had before installation. A slot is written before its flag is set, and
// the handler reads only flagged slots.
struct sigaction gPreviousActions[kSignalCount];
std::atomic<bool> gInstalled[kSignalCount];
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flags");

// One log line assembled in a fixed buffer and written with write(2): no locks, no allocation,
// no stdio, so it is safe inside a signal handler. Too long a line is cut, never overrun.
class SignalSafeLine {
 public:
  SignalSafeLine() { text("E ["); text(kModule); text("] "); }

  SignalSafeLine& text(const char* s) {
    while (*s != '\0' && length_ < sizeof(buffer_)) buffer_[length_++] = *s++;
    return *this;
  }
  // The decimal form of `value`, right-aligned in `width` characters like printf's "%*d".
  SignalSafeLine& number(int value, int width = 0) {
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[count++] = '-';
    for (int pad = width - count; pad > 0; --pad) text(" ");
    while (count > 0 && length_ < sizeof(buffer_)) buffer_[length_++] = digits[--count];
    return *this;
  }
  // Writes the line so far without its end: the caller completes it.
  void writeOpen() const { writeAll(buffer_, length_); }
  // Writes the line and its newline.
  void write() const {
    writeOpen();
    writeAll("\n", 1);
  }

 private:
  static void writeAll(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(STDERR_FILENO, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      size -= static_cast<size_t>(written);
    }
  }

  char buffer_[256];
  size_t length_ = 0;
};

void restorePreviousActions() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (gInstalled[i].load()) sigaction(kCrashSignals[i], &gPreviousActions[i], nullptr);
  }
}

void crashSignalHandler(int signalNumber, siginfo_t*, void*) {
  const int savedErrno = errno;
  SignalSafeLine().text("----------------CRASH START----------------").write();
  const char* description = sigdescr_np(signalNumber);
  SignalSafeLine()
      .text("Received signal ")
      .number(signalNumber)
      .text(" (")
      .text(description != nullptr ? description : "Unknown signal")
      .text(")")
      .write();
  void* frames[kMaxFrames];
  const int frameCount = backtrace(frames, kMaxFrames);
  for (int i = 0; i < frameCount; ++i) {
    SignalSafeLine().text("#").number(i, 2).text(": ").writeOpen();
    // Writes the frame's symbol text and a newline straight to the descriptor, without malloc.
    backtrace_symbols_fd(&frames[i], 1, STDERR_FILENO);
  }
  SignalSafeLine().text("-----------------CRASH END-----------------").write();
  restorePreviousActions();
  // The signal stays blocked until the handler returns; then the restored action takes it.
  raise(signalNumber);
  errno = savedErrno;
}

}  // namespace

matter::Error installCrashHandlers() {
  // The first backtrace loads the unwinder, which allocates: do it now, not in the handler.
  void* primer[1];
  backtrace(primer, 1);

  struct sigaction action {};
  action.sa_sigaction = crashSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDWAIT;
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (gInstalled[i].load()) continue;
    // The previous action is saved and flagged before the handler can run, so a signal that
    // arrives at once still finds it.
    bool saved = sigaction(kCrashSignals[i], nullptr, &gPreviousActions[i]) == 0;
    if (saved) gInstalled[i].store(true);
    if (!saved || sigaction(kCrashSignals[i], &action, nullptr) != 0) {
      const int failure = errno;
      gInstalled[i].store(false);
      MATTER_LOG_ERROR(kModule, "Failed to set signal handler for signal %d (errno: %s)", kCrashSignals[i],
                       std::strerror(failure));
      return matter::Error(matter::errors::kInternal);
    }
  }
  return matter::Error();
}

}  // namespace unified
