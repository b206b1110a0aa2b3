#include "platform/matter/network/ip/ExchangeThreads.h"

namespace matter::ip {

ExchangeThreads::~ExchangeThreads() {
  // No start() runs any more: the list only changes through the workers' done flags.
  for (Worker& worker : workers_) worker.thread.join();
}

bool ExchangeThreads::start(std::function<void()> work) {
  std::list<Worker> finished;
  std::unique_lock lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    const auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  const bool room = workers_.size() < limit_;
  if (room) {
    const auto worker = workers_.emplace(workers_.end());
    worker->thread = std::thread([this, worker, work = std::move(work)] {
      work();
      std::lock_guard done(mutex_);
      worker->done = true;
    });
  }
  lock.unlock();
  for (Worker& worker : finished) worker.thread.join();  // they have ended their work already
  return room;
}

size_t ExchangeThreads::running() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const Worker& worker : workers_) count += worker.done ? 0 : 1;
  return count;
}

}  // namespace matter::ip
