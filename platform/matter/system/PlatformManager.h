#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/matter/core/Error.h"
#include "platform/matter/system/Clock.h"

namespace matter::system {

// A unit of posted work: a plain function and its argument.
using AsyncWorkFunction = void (*)(intptr_t argument);
// A timer's function, called with its context on the event loop.
using TimerFunction = void (*)(void* context);

// The stack's platform manager: the stack's one-time initialisation, the event-loop thread (the
// "Matter thread") and its first-in-first-out work queue, and timers on an injectable clock.
// scheduleWork() and the lifecycle calls are safe from any thread; timers only on the Matter
// thread. Process-wide: reach it through PlatformMgr().
class PlatformManager {
 public:
  // Initialises the stack (once per process; later calls succeed without effect).
  Error initChipStack();
  bool isChipStackInitialized() const;

  // Starts the Matter thread. Fails with incorrect state before initChipStack() or while the
  // thread runs.
  Error startEventLoopTask();
  // Stops accepting work, runs every item already queued, then ends and joins the Matter thread.
  // Succeeds at once when it is not running; fails with incorrect state on the Matter thread.
  Error stopEventLoopTask();
  bool isEventLoopRunning() const;
  // True on the Matter thread.
  bool isEventLoopThread() const;

  // Queues `function(argument)` to run on the Matter thread after everything queued before it.
  // Refused with incorrect state (and logged as "Failed to schedule work: %s") when the loop is
  // not running or is stopping; the function is then never called.
  Error scheduleWork(AsyncWorkFunction function, intptr_t argument);
  // Runs `work` on the Matter thread and waits for it; runs it inline when called on the Matter
  // thread or when the loop is not running (no other thread can then touch the stack). A loop
  // that is stopping is first waited for. Not subject to failNextScheduleWork.
  void runOnEventLoopAndWait(const std::function<void()>& work);

  // Arms (or re-arms) the timer (function, context) to fire once after `delay` on the clock;
  // timers due at the same moment fire in the order they were armed. O(log n) in the number of
  // armed timers. Only on the Matter thread.
  Error startTimer(Milliseconds delay, TimerFunction function, void* context);
  // Disarms the timer (function, context); does nothing when it is not armed. O(log n). Only on
  // the Matter thread.
  void cancelTimer(TimerFunction function, void* context);

  // Replaces the timers' clock (not owned; must outlive its use). Only while the loop is stopped.
  void setClock(Clock* clock);
  Clock& clock() const;

  // Test faults: the next `count` calls of scheduleWork are refused as if the loop were stopped;
  // the next initChipStack or startEventLoopTask fails with `error`.
  void failNextScheduleWork(int count = 1);
  void failNextInitChipStack(Error error);
  void failNextStartEventLoopTask(Error error);

 private:
  friend PlatformManager& PlatformMgr();
  PlatformManager();

  struct WorkItem {
    AsyncWorkFunction function;
    intptr_t argument;
  };
  using TimerKey = std::pair<TimerFunction, void*>;
  // Armed timers by deadline; equal deadlines keep the order in which they were armed.
  using TimersByDeadline = std::multimap<Milliseconds, TimerKey>;

  void runLoop();
  // Fires every timer due at the clock's time, read once, earliest first (also those that the
  // fired ones arm to be due by then); called on the Matter thread without mutex_ held.
  void fireDueTimers();
  void disarm(const TimerKey& key);
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stackInitialized_ = false;         // Protected by mutex_
  bool running_ = false;                  // Protected by mutex_
  bool stopping_ = false;                 // Protected by mutex_
  bool wakeRequested_ = false;            // Protected by mutex_
  std::deque<WorkItem> queue_;            // Protected by mutex_
  int scheduleFailuresLeft_ = 0;          // Protected by mutex_
  std::optional<Error> initFailure_;      // Protected by mutex_
  std::optional<Error> startFailure_;     // Protected by mutex_
  std::thread::id loopThreadId_;          // Protected by mutex_
  std::thread thread_;                    // Touched only by start/stop on the controlling thread

  // Only on the Matter thread: the armed timers, by deadline and by key (each key's entry in the
  // first), so that the next due one is found, and one is armed or cancelled, in O(log n).
  TimersByDeadline timersByDeadline_;
  std::map<TimerKey, TimersByDeadline::iterator> armedTimers_;
  SteadyClock steadyClock_;
  Clock* clock_ = &steadyClock_;             // Changed only while the loop is stopped
};

// The process's platform manager.
PlatformManager& PlatformMgr();

}  // namespace matter::system
