/*
 * Owns a descriptor and reads, writes and watches it, with -1 marking a closed handle. Watching is
 * delegated to a shared queue, which must let go of the handle before its descriptor is closed. A
 * pipe is two such handles, one for each end.
 */
#include "platform/macos/foundation/FileHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/macos/foundation/AtomicFile.h"
#include "platform/macos/foundation/FoundationError.h"
#include "platform/macos/foundation/ReadabilityQueue.h"

namespace platform::macos {

namespace {

constexpr size_t kMaxReadBytes = 64 * 1024;

}  // namespace

FileHandle::FileHandle(int fd) : fd_(fd) {}

FileHandle::~FileHandle() { closeFile(); }

Data FileHandle::availableData() {
  const int fd = fd_.load();
  // A closed handle also gives empty data, but without setting the end-of-file flag.
  if (fd < 0) return {};
  Data data(kMaxReadBytes);
  for (;;) {
    const ssize_t n = ::read(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FoundationError::fromErrno("Could not read from the descriptor", std::to_string(fd), errno);
    if (n == 0) reachedEndOfFile_ = true;
    // Shrinks to what a single read delivered, which may be only part of what the writer sent.
    data.resize(static_cast<size_t>(n));
    return data;
  }
}

void FileHandle::writeData(std::span<const std::uint8_t> bytes) {
  const int fd = fd_.load();
  if (fd < 0) throw FoundationError::fromErrno("Could not write to the descriptor", "closed", EBADF);
  writeAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
           std::to_string(fd));
}

void FileHandle::setReadabilityHandler(ReadabilityHandler handler) {
  if (handler && fd_.load() >= 0) {
    everWatched_ = true;
    ReadabilityQueue::shared().watch(*this, std::move(handler));
  } else if (everWatched_) {
    // Reached for an empty handler or a closed handle; one that was never watched leaves the
    // shared queue alone.
    ReadabilityQueue::shared().unwatch(*this);
  }
}

void FileHandle::closeFile() {
  // Must precede the close: the system may reuse the number at once, and the queue would then
  // watch someone else's descriptor.
  setReadabilityHandler({});
  // The exchange lets one caller alone obtain the descriptor, so repeated calls close it once.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw FoundationError::fromErrno("Could not create the pipe", "pipe", errno);
  reading_ = std::make_shared<FileHandle>(fds[0]);
  writing_ = std::make_shared<FileHandle>(fds[1]);
}

}  // namespace platform::macos
