#pragma once
// One worker thread that runs queued work in order: the blocking protocol steps of the IP
// backend run here, off the Matter thread. Work queued after stop is dropped unrun.
//
// Thread safety: post() is safe from any thread; the work runs on the worker thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace matter::ip {

class WorkQueue {
 public:
  WorkQueue();
  // Runs what is already queued, then ends and joins the worker.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(std::function<void()> work);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;  // Protected by mutex_
  bool stopping_ = false;                    // Protected by mutex_
  std::thread thread_;                       // last: started after the members it uses
};

}  // namespace matter::ip
