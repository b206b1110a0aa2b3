#pragma once
// The system thread on which the readability handlers of every FileHandle run: one Asio event
// loop, started on first use and stopped and joined when the process exits, that waits on each
// watched descriptor. Handlers run one at a time, in the order their descriptors became readable.
// Internal to the Foundation stand-in.
//
// Thread safety: watch and unwatch are safe from any thread, including from inside a handler.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/macos/foundation/FileHandle.h"

namespace platform::macos {

class ReadabilityQueue {
 public:
  // The process's queue; its thread starts on first use. Throws FoundationError when the
  // process is out of descriptors.
  static ReadabilityQueue& shared();
  // Stops the thread and joins it (at process exit).
  ~ReadabilityQueue();

  // Calls `handler` with `handle` whenever its descriptor is readable, replacing an earlier
  // handler of the same handle. The handle must outlive the watch (FileHandle unwatches itself).
  // Throws FoundationError when the descriptor cannot be watched.
  void watch(FileHandle& handle, FileHandle::ReadabilityHandler handler);

  // Stops calling the handler of `handle`. Off the queue's thread it also waits until a running
  // call has returned; on the queue's thread it only prevents further calls.
  void unwatch(FileHandle& handle);

 private:
  struct Watch {
    FileHandle* handle;
    // Waits on the handle's descriptor without owning it: released, never closed, on removal.
    std::unique_ptr<boost::asio::posix::stream_descriptor> descriptor;
    std::shared_ptr<FileHandle::ReadabilityHandler> handler;
  };

  ReadabilityQueue();
  // Requires mutex_. Waits for the next readability of watch `id`.
  void armLocked(std::uint64_t id, Watch& watch);
  // Requires mutex_. Returns the removed handler so that the caller destroys it (and whatever it
  // holds) after releasing the lock.
  std::shared_ptr<FileHandle::ReadabilityHandler> removeLocked(std::uint64_t id);
  // On the queue's thread: the descriptor of watch `id` is readable (or the wait was cancelled).
  void runHandler(std::uint64_t id);

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_{context_.get_executor()};

  std::mutex mutex_;
  std::condition_variable idle_;
  // Protected by mutex_ (the descriptors included: they are used only under it):
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Watch> watches_;
  std::unordered_map<FileHandle*, std::uint64_t> idsByHandle_;
  std::uint64_t running_ = 0;  // the watch whose handler runs now, 0 for none

  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace platform::macos
