#pragma once
// The system thread on which the readability handlers of every FileHandle run: one epoll loop,
// started on first use and stopped and joined when the process exits. Handlers run one at a
// time, in the order their descriptors became readable. Internal to the Foundation stand-in.
//
// Thread safety: watch and unwatch are safe from any thread, including from inside a handler.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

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
    int fd;
    std::shared_ptr<FileHandle::ReadabilityHandler> handler;
  };

  ReadabilityQueue();
  void run();
  // Requires mutex_. Returns the removed handler so that the caller destroys it (and whatever it
  // holds) after releasing the lock.
  std::shared_ptr<FileHandle::ReadabilityHandler> removeLocked(std::uint64_t id);
  void runHandler(std::uint64_t id);

  int epoll_;
  int wake_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable idle_;
  // Protected by mutex_:
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Watch> watches_;
  std::unordered_map<FileHandle*, std::uint64_t> idsByHandle_;
  std::uint64_t running_ = 0;  // the watch whose handler runs now, 0 for none
  bool stopping_ = false;
};

}  // namespace platform::macos
