#include "unified-matter-sdk/util/Backtrace.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/logging/SignalSafeLine.h"
#include "platform/matter/core/Logging.h"

namespace unified {
namespace {

using platform::logging::SignalSafeLine;

constexpr const char* kModule = "Backtrace";
constexpr int kCrashSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGTRAP, SIGFPE};
constexpr size_t kSignalCount = std::size(kCrashSignals);
constexpr int kMaxFrames = 50;

// The action each signal had before installation. A slot is written before its flag is set, and
// the handler reads only flagged slots.
struct sigaction gPreviousActions[kSignalCount];
std::atomic<bool> gInstalled[kSignalCount];
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flags");

void restorePreviousActions() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (gInstalled[i].load()) sigaction(kCrashSignals[i], &gPreviousActions[i], nullptr);
  }
}

void crashSignalHandler(int signalNumber, siginfo_t*, void*) {
  const int savedErrno = errno;
  SignalSafeLine(kModule).text("----------------CRASH START----------------").write();
  const char* description = sigdescr_np(signalNumber);
  SignalSafeLine(kModule)
      .text("Received signal ")
      .number(signalNumber)
      .text(" (")
      .text(description != nullptr ? description : "Unknown signal")
      .text(")")
      .write();
  void* frames[kMaxFrames];
  const int frameCount = backtrace(frames, kMaxFrames);
  for (int i = 0; i < frameCount; ++i) {
    SignalSafeLine(kModule).text("#").number(i, 2).text(": ").writeOpen();
    // Writes the frame's symbol text and a newline straight to the descriptor, without malloc.
    backtrace_symbols_fd(&frames[i], 1, STDERR_FILENO);
  }
  SignalSafeLine(kModule).text("-----------------CRASH END-----------------").write();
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
