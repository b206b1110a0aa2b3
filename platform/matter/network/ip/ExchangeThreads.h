#pragma once
// The threads that drive the exchanges devices start, one thread each, so that a transfer that
// lasts minutes holds up neither reports nor commands; at most a fixed number run at once, so a
// device that opens exchanges without end cannot exhaust the process. Finished threads are joined
// when the next one starts and at destruction.
//
// Thread safety: start() and running() from any thread. The destructor joins every thread, so
// the work must end by itself (every wait in it bounded) and nothing may start() during it.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace matter::ip {

class ExchangeThreads {
 public:
  explicit ExchangeThreads(size_t limit) : limit_(limit) {}
  ~ExchangeThreads();
  ExchangeThreads(const ExchangeThreads&) = delete;
  ExchangeThreads& operator=(const ExchangeThreads&) = delete;

  // Runs `work` on a thread of its own; false (and `work` dropped unrun) when `limit` threads
  // are running already.
  bool start(std::function<void()> work);
  // How many threads have not finished their work yet.
  size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // Protected by mutex_
  };

  const size_t limit_;
  mutable std::mutex mutex_;
  std::list<Worker> workers_;  // Protected by mutex_ (a worker's thread member: by its starter)
};

}  // namespace matter::ip
