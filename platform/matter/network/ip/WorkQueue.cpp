/*
 * Passes closures through a mutex-guarded queue to a single thread.
 */
#include "platform/matter/network/ip/WorkQueue.h"

namespace matter::ip {

WorkQueue::WorkQueue() : thread_([this] { run(); }) {}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WorkQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

void WorkQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping, so work already queued runs first.
    if (queue_.empty()) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    // Released while the work runs, so that work can itself call post().
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace matter::ip
