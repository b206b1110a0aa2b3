#include "platform/macos/foundation/ReadabilityQueue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "platform/macos/foundation/FoundationError.h"

namespace platform::macos {

ReadabilityQueue& ReadabilityQueue::shared() {
  static ReadabilityQueue queue;
  return queue;
}

ReadabilityQueue::ReadabilityQueue()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_ < 0 || wake_ < 0) {
    throw FoundationError::fromErrno("Could not start the readability queue", "epoll", errno);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0;  // 0 is the wake-up descriptor; watches start at 1.
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
}

ReadabilityQueue::~ReadabilityQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  thread_.join();
  ::close(wake_);
  ::close(epoll_);
}

void ReadabilityQueue::watch(FileHandle& handle, FileHandle::ReadabilityHandler handler) {
  std::shared_ptr<FileHandle::ReadabilityHandler> replaced;
  std::lock_guard lock(mutex_);
  if (const auto found = idsByHandle_.find(&handle); found != idsByHandle_.end()) {
    replaced = removeLocked(found->second);
  }
  const std::uint64_t id = nextId_++;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, handle.fileDescriptor(), &event) != 0) {
    throw FoundationError::fromErrno("Could not watch the descriptor", std::to_string(handle.fileDescriptor()),
                                     errno);
  }
  watches_.emplace(id, Watch{&handle, handle.fileDescriptor(),
                             std::make_shared<FileHandle::ReadabilityHandler>(std::move(handler))});
  idsByHandle_.emplace(&handle, id);
}

void ReadabilityQueue::unwatch(FileHandle& handle) {
  std::shared_ptr<FileHandle::ReadabilityHandler> removed;
  std::unique_lock lock(mutex_);
  const auto found = idsByHandle_.find(&handle);
  if (found == idsByHandle_.end()) return;
  const std::uint64_t id = found->second;
  removed = removeLocked(id);
  if (std::this_thread::get_id() != thread_.get_id()) {
    idle_.wait(lock, [&] { return running_ != id; });
  }
}

std::shared_ptr<FileHandle::ReadabilityHandler> ReadabilityQueue::removeLocked(std::uint64_t id) {
  const auto found = watches_.find(id);
  if (found == watches_.end()) return nullptr;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.fd, nullptr);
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
    if (found == watches_.end()) return;  // removed after epoll reported it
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
  if (watches_.count(id) && handle->reachedEndOfFile()) removed = removeLocked(id);
  running_ = 0;
  idle_.notify_all();
}

void ReadabilityQueue::run() {
  epoll_event events[16];
  for (;;) {
    const int count = ::epoll_wait(epoll_, events, 16, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "readability queue stopped: epoll_wait failed (%d)\n", errno);
      return;
    }
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == 0) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        continue;
      }
      runHandler(events[i].data.u64);
    }
  }
}

}  // namespace platform::macos
