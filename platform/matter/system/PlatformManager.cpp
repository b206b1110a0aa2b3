/*
 * Runs one event loop thread that executes posted work items and timers one at a time. The stack
 * must be initialised before the loop can start. Other threads hand over work through queue_ and
 * flags guarded by mutex_, and changed_ announces each change both to the loop and to threads
 * waiting for it to end. The timer maps are used on the loop thread, which is why arming and
 * cancelling assert that thread.
 */
#include "platform/matter/system/PlatformManager.h"

#include <cassert>
#include <future>
#include <utility>

#include "platform/matter/core/Logging.h"

namespace matter::system {
PlatformManager& PlatformMgr() {
  static PlatformManager instance;
  return instance;
}

PlatformManager::PlatformManager() = default;

Error PlatformManager::initChipStack() {
  std::lock_guard lock(mutex_);
  // Taking the failure out of its slot makes it hit a single call; the stack stays uninitialised
  // that time.
  if (auto failure = std::exchange(initFailure_, std::nullopt)) return *failure;
  stackInitialized_ = true;
  return Error();
}

bool PlatformManager::isChipStackInitialized() const {
  std::lock_guard lock(mutex_);
  return stackInitialized_;
}

Error PlatformManager::startEventLoopTask() {
  std::lock_guard lock(mutex_);
  if (auto failure = std::exchange(startFailure_, std::nullopt)) return *failure;
  if (!stackInitialized_ || running_) return Error(errors::kIncorrectState);
  running_ = true;
  stopping_ = false;
  clock_->setAdvanceListener([this] { wake(); });
  // The new thread first needs mutex_, held here until return, so loopThreadId_ is set before any
  // work or timer runs.
  thread_ = std::thread([this] { runLoop(); });
  loopThreadId_ = thread_.get_id();
  return Error();
}

Error PlatformManager::stopEventLoopTask() {
  {
    std::unique_lock lock(mutex_);
    if (!running_) return Error();
    // The loop thread cannot join itself, so work and timer functions get an error instead of a
    // deadlock.
    if (std::this_thread::get_id() == loopThreadId_) return Error(errors::kIncorrectState);
    if (stopping_) {
      // Another thread is stopping the loop: only one may join it.
      changed_.wait(lock, [this] { return !running_; });
      return Error();
    }
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined without the mutex, since the loop needs it to drain its queue and see stopping_.
  thread_.join();
  {
    std::lock_guard lock(mutex_);
    clock_->setAdvanceListener(nullptr);
    running_ = false;
    stopping_ = false;
    loopThreadId_ = {};
  }
  changed_.notify_all();
  return Error();
}

bool PlatformManager::isEventLoopRunning() const {
  std::lock_guard lock(mutex_);
  return running_ && !stopping_;
}

bool PlatformManager::isEventLoopThread() const {
  std::lock_guard lock(mutex_);
  return running_ && std::this_thread::get_id() == loopThreadId_;
}

Error PlatformManager::scheduleWork(AsyncWorkFunction function, intptr_t argument) {
  Error result;
  {
    std::lock_guard lock(mutex_);
    if (scheduleFailuresLeft_ > 0) {
      --scheduleFailuresLeft_;
      result = Error(errors::kIncorrectState);
    } else if (!running_ || stopping_) {
      // Work is refused as soon as a stop begins, but items accepted earlier still run, as
      // runLoop() ends only with an empty queue.
      result = Error(errors::kIncorrectState);
    } else {
      queue_.push_back({function, argument});
    }
  }
  if (!result.ok()) {
    MATTER_LOG_ERROR("DeviceLayer", "Failed to schedule work: %s", result.text().c_str());
    return result;
  }
  // Threads with different conditions share changed_, so waking just one might pick a thread that
  // cannot proceed.
  changed_.notify_all();
  return result;
}

void PlatformManager::runOnEventLoopAndWait(const std::function<void()>& work) {
  struct Job {
    const std::function<void()>* work;
    std::promise<void> done;
  } job{&work, {}};
  // Captures nothing, so it converts to a plain function pointer; the job travels as its address.
  // The job lives on the caller's stack, which stays valid because the caller waits for done.
  auto run = [](intptr_t argument) {
    auto* posted = reinterpret_cast<Job*>(argument);
    (*posted->work)();
    posted->done.set_value();
  };
  {
    std::unique_lock lock(mutex_);
    // On the loop thread the work runs at once: queueing it and waiting would block the very
    // thread that has to run it.
    if (running_ && std::this_thread::get_id() == loopThreadId_) {
      lock.unlock();
      work();
      return;
    }
    // A stopping loop still runs its queue: wait until it has ended before running inline.
    changed_.wait(lock, [this] { return !running_ || !stopping_; });
    if (running_) {
      queue_.push_back({run, reinterpret_cast<intptr_t>(&job)});
    } else {
      lock.unlock();
      work();
      return;
    }
  }
  changed_.notify_all();
  job.done.get_future().wait();
}

Error PlatformManager::startTimer(Milliseconds delay, TimerFunction function, void* context) {
  assert(isEventLoopThread());
  const TimerKey key{function, context};
  // A function and context pair has at most one timer, so arming it again moves the deadline: 100
  // ms followed at once by 500 ms fires once, after about 500 ms.
  disarm(key);
  armedTimers_.emplace(key, timersByDeadline_.emplace(clock_->now() + delay, key));
  return Error();
}

void PlatformManager::cancelTimer(TimerFunction function, void* context) {
  assert(isEventLoopThread());
  disarm({function, context});
}

void PlatformManager::disarm(const TimerKey& key) {
  const auto armed = armedTimers_.find(key);
  if (armed == armedTimers_.end()) return;
  // The stored iterator points at this very entry, so other timers with the same deadline are
  // untouched.
  timersByDeadline_.erase(armed->second);
  armedTimers_.erase(armed);
}

void PlatformManager::setClock(Clock* clock) {
  std::lock_guard lock(mutex_);
  // The loop reads clock_ without the mutex, so it may be replaced only while no loop runs.
  assert(!running_);
  clock_ = clock != nullptr ? clock : &steadyClock_;
}

Clock& PlatformManager::clock() const {
  std::lock_guard lock(mutex_);
  return *clock_;
}

void PlatformManager::failNextScheduleWork(int count) {
  std::lock_guard lock(mutex_);
  scheduleFailuresLeft_ = count;
}

void PlatformManager::failNextInitChipStack(Error error) {
  std::lock_guard lock(mutex_);
  initFailure_ = error;
}

void PlatformManager::failNextStartEventLoopTask(Error error) {
  std::lock_guard lock(mutex_);
  startFailure_ = error;
}

void PlatformManager::wake() {
  {
    std::lock_guard lock(mutex_);
    // The flag remembers a clock advance that comes while the loop is busy, so its next wait
    // returns at once and due timers are checked again.
    wakeRequested_ = true;
  }
  changed_.notify_all();
}

void PlatformManager::fireDueTimers() {
  const Milliseconds now = clock_->now();
  // A fired timer may arm or cancel timers, so the earliest is taken afresh each round.
  while (!timersByDeadline_.empty() && timersByDeadline_.begin()->first <= now) {
    const auto [function, context] = timersByDeadline_.begin()->second;
    // Disarmed before the call, so the function may arm the same timer again without that being
    // undone afterwards.
    disarm({function, context});
    function(context);
  }
}

void PlatformManager::runLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    fireDueTimers();
    lock.lock();
    if (!queue_.empty()) {
      WorkItem item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      item.function(item.argument);
      lock.lock();
      // One item per round: due timers are checked between items, so a long queue does not hold
      // them back.
      continue;
    }
    if (stopping_) return;
    auto ready = [this] { return !queue_.empty() || stopping_ || wakeRequested_; };
    // Sleeps until the earliest deadline at most: due at 1500 with the clock at 1200 gives 300 ms.
    // A manual clock does not follow real time, so there the loop waits for a wake-up instead.
    if (!timersByDeadline_.empty() && !clock_->isManual()) {
      changed_.wait_for(lock, timersByDeadline_.begin()->first - clock_->now(), ready);
    } else {
      changed_.wait(lock, ready);
    }
    wakeRequested_ = false;
  }
}

}  // namespace matter::system
