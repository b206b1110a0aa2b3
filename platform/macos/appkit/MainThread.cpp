#include "platform/macos/appkit/MainThread.h"

#include <unistd.h>

namespace platform::macos {

bool isMainThread() {
  // The first thread's id is the process id; it is computed once per thread.
  thread_local const bool onMainThread = gettid() == getpid();
  return onMainThread;
}

}  // namespace platform::macos
