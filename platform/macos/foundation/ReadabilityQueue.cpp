/*
 * Runs the readability handlers of all watched handles on one thread that sits in the io context's
 * run loop. A watch has its own id and arms one wait at a time; when that wait completes,
 * runHandler calls the handler and then either arms the next wait or drops the watch at end of
 * file. The mutex guards the maps and running_, through which unwatch waits for a call in progress
 * to return.
 */
#include "platform/macos/foundation/ReadabilityQueue.h"

#include <cstdio>
#include <exception>
#include <string>

#include <boost/system/system_error.hpp>

#include "platform/macos/foundation/FoundationError.h"

namespace platform::macos {

ReadabilityQueue& ReadabilityQueue::shared() {
  static ReadabilityQueue queue;
  return queue;
}

ReadabilityQueue::ReadabilityQueue() try : thread_([this] { context_.run(); }) {
} catch (const boost::system::system_error& error) {
  throw FoundationError::fromErrno("Could not start the readability queue", "epoll", error.code().value());
}

ReadabilityQueue::~ReadabilityQueue() {
  {
    // The watches go first, so that each descriptor is released to its handle instead of being
    // closed with the watch. The lock ends before the join, since a handler still running needs it
    // to finish.
    std::lock_guard lock(mutex_);
    while (!watches_.empty()) removeLocked(watches_.begin()->first);
  }
  keepRunning_.reset();
  context_.stop();
  thread_.join();
}

void ReadabilityQueue::watch(FileHandle& handle, FileHandle::ReadabilityHandler handler) {
  // Declared before the lock so that it is destroyed after the unlock: destroying a handler
  // destroys what it captured, which may call back into this queue.
  std::shared_ptr<FileHandle::ReadabilityHandler> replaced;
  std::lock_guard lock(mutex_);
  if (const auto found = idsByHandle_.find(&handle); found != idsByHandle_.end()) {
    replaced = removeLocked(found->second);
  }
  const int fd = handle.fileDescriptor();
  auto descriptor = std::make_unique<boost::asio::posix::stream_descriptor>(context_);
  boost::system::error_code error;
  descriptor->assign(fd, error);
  if (error) {
    throw FoundationError::fromErrno("Could not watch the descriptor", std::to_string(fd), error.value());
  }
  // A fresh id for each watch lets a late completion of a replaced one be told apart, even when
  // both belong to the same handle.
  const std::uint64_t id = nextId_++;
  Watch& watch = watches_
                     .emplace(id, Watch{&handle, std::move(descriptor),
                                        std::make_shared<FileHandle::ReadabilityHandler>(std::move(handler))})
                     .first->second;
  idsByHandle_.emplace(&handle, id);
  armLocked(id, watch);
}

void ReadabilityQueue::armLocked(std::uint64_t id, Watch& watch) {
  // A wait completes only once, hence the new call after each handler run. The callback captures
  // the id, not the Watch, which may be gone by then. Errors other than cancellation still run the
  // handler.
  watch.descriptor->async_wait(boost::asio::posix::descriptor_base::wait_read,
                               [this, id](const boost::system::error_code& error) {
                                 if (error != boost::asio::error::operation_aborted) runHandler(id);
                               });
  // Waiting makes the descriptor non-blocking; its readers expect the blocking reads they set up.
  boost::system::error_code ignored;
  watch.descriptor->native_non_blocking(false, ignored);
}

void ReadabilityQueue::unwatch(FileHandle& handle) {
  std::shared_ptr<FileHandle::ReadabilityHandler> removed;
  std::unique_lock lock(mutex_);
  const auto found = idsByHandle_.find(&handle);
  if (found == idsByHandle_.end()) return;
  const std::uint64_t id = found->second;
  removed = removeLocked(id);
  // A handler removing itself runs on this thread; waiting here would block forever, because
  // running_ is cleared only after the handler returns.
  if (std::this_thread::get_id() != thread_.get_id()) {
    idle_.wait(lock, [&] { return running_ != id; });
  }
}

std::shared_ptr<FileHandle::ReadabilityHandler> ReadabilityQueue::removeLocked(std::uint64_t id) {
  const auto found = watches_.find(id);
  if (found == watches_.end()) return nullptr;
  boost::system::error_code ignored;
  found->second.descriptor->cancel(ignored);
  // Without this, destroying the stream_descriptor would close a descriptor it does not own.
  found->second.descriptor->release();  // the handle keeps its descriptor
  idsByHandle_.erase(found->second.handle);
  auto handler = std::move(found->second.handler);
  watches_.erase(found);
  return handler;
}

void ReadabilityQueue::runHandler(std::uint64_t id) {
  std::shared_ptr<FileHandle::ReadabilityHandler> handler;
  FileHandle* handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto found = watches_.find(id);
    if (found == watches_.end()) return;  // removed after the descriptor became readable
    // The shared copy keeps the function alive while it runs, even if it removes or replaces
    // itself. It is called without the lock, so it may call watch or unwatch.
    handler = found->second.handler;
    handle = found->second.handle;
    running_ = id;
  }
  try {
    (*handler)(*handle);
  } catch (const std::exception& error) {
    // A handler's failure must not end the thread every other handle depends on.
    std::fprintf(stderr, "readability handler failed: %s\n", error.what());
  }
  std::shared_ptr<FileHandle::ReadabilityHandler> removed = std::move(handler);  // outlives the lock
  std::lock_guard lock(mutex_);
  // Still watched means the handle is alive; after end of file nothing more will come.
  if (const auto found = watches_.find(id); found != watches_.end()) {
    if (handle->reachedEndOfFile()) {
      removed = removeLocked(id);
    } else {
      armLocked(id, found->second);
    }
  }
  running_ = 0;
  // Several threads may be waiting in unwatch, so all are woken to test running_ again.
  idle_.notify_all();
}

}  // namespace platform::macos
