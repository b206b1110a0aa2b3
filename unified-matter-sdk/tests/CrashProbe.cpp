// A program that installs the crash handlers and then causes a real fault, so a test can watch
// what the handlers print and how the process ends.
//
//   unified_crash_probe <abrt|ill|segv|bus|trap|fpe|deep-segv> [--earlier-handler] [--install-twice]
//
// --earlier-handler installs, before the crash handlers, a handler that prints "earlier handler
// ran" and exits with status 70; deep-segv faults 80 calls deep.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "unified-matter-sdk/util/Backtrace.h"

namespace {

constexpr int kEarlierHandlerStatus = 70;

void earlierHandler(int) {
  constexpr char kLine[] = "earlier handler ran\n";
  (void)!write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
  _exit(kEarlierHandlerStatus);
}

void touchUnmappedPage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

void readPastEndOfFile() {
  char path[] = "/tmp/norvo-crash-probe-XXXXXX";
  const int fd = mkstemp(path);
  unlink(path);
  // An empty file mapped for one page: touching it is a bus error, not a segmentation fault.
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  (void)*static_cast<volatile const int*>(page);
}

// The undefined-behaviour sanitizer of a sanitized build would stop at the division before the
// processor faults.
__attribute__((no_sanitize("integer-divide-by-zero"))) void divideByZero() {
  // Both operands unknown to the compiler, so that a real division instruction runs.
  volatile int dividend = 100;
  volatile int zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

}  // namespace

// Not static, so that the frame lines can name them.
__attribute__((noinline)) void crashProbeFault(const std::string& kind) {
  if (kind == "abrt") abort();
  if (kind == "ill") asm volatile("ud2");
  if (kind == "segv") touchUnmappedPage();
  if (kind == "bus") readPastEndOfFile();
  if (kind == "trap") asm volatile("int3");
  if (kind == "fpe") divideByZero();
}

__attribute__((noinline)) void crashProbeRecurse(int depth) {
  volatile int frame = depth;
  if (depth == 0) {
    crashProbeFault("segv");
  } else {
    crashProbeRecurse(depth - 1);
  }
  // Work after the call keeps every call's frame on the stack.
  frame = frame + 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string kind = argv[1];
  bool earlier = false;
  bool twice = false;
  for (int i = 2; i < argc; ++i) {
    earlier = earlier || std::strcmp(argv[i], "--earlier-handler") == 0;
    twice = twice || std::strcmp(argv[i], "--install-twice") == 0;
  }
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (earlier) {
    for (int signalNumber : {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGTRAP, SIGFPE}) signal(signalNumber, earlierHandler);
  }
  if (!unified::installCrashHandlers().ok()) return 3;
  if (twice && !unified::installCrashHandlers().ok()) return 3;
  if (kind == "deep-segv") {
    crashProbeRecurse(80);
  } else {
    crashProbeFault(kind);
  }
  std::fprintf(stderr, "no fault\n");
  return 4;
}
