#include "matter-daemon/DaemonEntry.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "matter-daemon/rpc/FrameMemory.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/ResponseHandler.h"

namespace matterd {
namespace {

constexpr const char* kTag = "MatterDaemon";

// The stop signal that arrived, 0 while none has.
volatile std::sig_atomic_t gStopSignal = 0;
// The transport the signal handler closes: null until its path is set, so the handler never
// reads a path being written.
std::atomic<rpc::UnixTransport*> gStoppableTransport{nullptr};

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

void setStopSignalsBlocked(bool blocked) {
  const sigset_t signals = stopSignals();
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

bool stopSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

// The handler of SIGINT and SIGTERM. It only wakes the main thread: it records the signal and
// closes the transport (async-signal-safe), which ends the transport's loop; the clean-up then
// runs on the main thread, where no lock held by the interrupted code can be needed again.
void onSigint(int signal) {
  gStopSignal = signal;
  if (rpc::UnixTransport* transport = gStoppableTransport.load()) {
    transport->close();
  }
}

void installStopHandler() {
  struct sigaction action {};
  action.sa_handler = onSigint;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const char* signalName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

// Bounds the clean-up: unless it is destroyed within kLimit, it ends the process with the exit
// status the daemon would have returned, since the teardown waits for the Matter thread, whose work may never return, and a stop that
// was asked for must not wait on it. The process then exits without its teardown: nothing of the
// stack can be destroyed while its thread still runs.
// Thread safety: made and destroyed on one thread; its watcher is its own.
class CleanupDeadline {
 public:
  static constexpr std::chrono::milliseconds kLimit{1500};

  explicit CleanupDeadline(int exitStatus) : exitStatus_(exitStatus), watcher_([this] { watch(); }) {}
  ~CleanupDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }
  CleanupDeadline(const CleanupDeadline&) = delete;
  CleanupDeadline& operator=(const CleanupDeadline&) = delete;

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, kLimit, [this] { return done_; })) return;
    rpc::logError(kTag, "The Matter stack did not stop within %lld ms; exiting without it",
                  static_cast<long long>(kLimit.count()));
    std::fflush(nullptr);
    std::_Exit(exitStatus_);
  }

  const int exitStatus_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;  // Protected by mutex_
  std::thread watcher_;
};

// Closes the transport (removing its socket file) and shuts the Matter stack down, within
// CleanupDeadline::kLimit; past it the process ends with `exitStatus`.
void cleanupApplication(NorvoMatterService& service, int exitStatus) {
  rpc::logInfo(kTag, "Cleaning up application");
  const CleanupDeadline deadline(exitStatus);
  getUnixTransport().close();
  service.tearDown();
}

// Listens on `path` and serves until the transport is closed. A stop signal that arrived before
// the socket exists keeps it from being made. Returns false when the socket could not be set up.
bool serve(const char* path) {
  rpc::UnixTransport& transport = getUnixTransport();
  transport.setPath(path);
  transport.setManager(getManager());
  gStoppableTransport.store(&transport);
  const bool stopping = stopSignalPending();
  const bool listening = !stopping && transport.listen() == rpc::result::ok;
  std::fflush(stdout);
  // From here until run returns, a stop signal (one already pending included) closes the
  // transport.
  setStopSignalsBlocked(false);
  if (listening) {
    transport.run();
  }
  setStopSignalsBlocked(true);
  return listening || stopping;
}

}  // namespace

rpc::UnixTransport& getUnixTransport() {
  static rpc::UnixTransport transport;
  return transport;
}

rpc::Manager& getManager() {
  static rpc::ResponseHandler responses;
  static rpc::Manager manager(getUnixTransport(), responses);
  return manager;
}

void blockStopSignals() { setStopSignalsBlocked(true); }

int runDaemon(int argc, char** argv, NorvoMatterService& service) {
  rpc::keepFrameMemoryForReuse();
  // Blocked before the Matter thread starts, so that it and every later thread inherit the mask.
  setStopSignalsBlocked(true);
  installStopHandler();
  const char* path = argc > 1 ? argv[1] : kDefaultSocketPath;
  rpc::logInfo(kTag, "Using socket: %s", path);
  const bool started = getManager().registerService(service) == rpc::result::ok && serve(path);

  const int signal = gStopSignal;
  if (signal != 0) {
    rpc::logInfo(kTag, "Got %s, exiting...", signalName(signal));
  }
  const int exitStatus = started ? 0 : kStartUpFailed;
  cleanupApplication(service, exitStatus);
  if (signal != 0) {
    rpc::logInfo(kTag, "Goodbye");
  }
  return exitStatus;
}

}  // namespace matterd
