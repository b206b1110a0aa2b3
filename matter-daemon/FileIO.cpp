/*
 * Gives access to regular files by path, through a map from path to open descriptor. FileOpen adds
 * an entry, reads and writes look it up and fail without one, and FileClose drops it. Reads name
 * their own offset and leave the descriptor's position alone, while writes continue from it. The
 * numeric first argument is ignored throughout, so callers that use the same path share one
 * descriptor.
 */
#include "matter-daemon/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

constexpr std::size_t kOpenFilesBeforeWarning = 4;

// The size of the open file `fd`, or -1 when it cannot be read.
off_t sizeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

bool isRegularFile(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Reads exactly `length` bytes at `offset`; false when a read fails or the file ends first.
bool readFully(int fd, std::uint8_t* into, std::size_t length, off_t offset) {
  // pread may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from where it stopped. A count of 0 means the file ended early and is treated as a failure.
  while (length > 0) {
    const ssize_t count = ::pread(fd, into, length, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    into += count;
    length -= static_cast<std::size_t>(count);
    offset += count;
  }
  return true;
}

bool writeFully(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    // A short write leaves the rest for the next round: 300 of 1000 bytes written leaves a span of
    // 700.
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

bool FileIO::FileExists(std::uint32_t, const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool FileIO::FileOpen(std::uint32_t, const std::string& path, bool forWriting) {
  // The mode is not compared: a path open for reading stays read-only even when asked for writing,
  // and is not truncated.
  if (files_.contains(path)) return true;
  if (files_.size() > kOpenFilesBeforeWarning) rpc::logWarn(kLogTag, "Files open: %zu", files_.size());
  // O_NONBLOCK: a FIFO at the path must not hold the Matter thread until a writer or reader comes;
  // what opens is then refused unless it is a regular file, on which the flag changes nothing.
  const int flags = (forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  platform::posix::UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd.valid()) {
    rpc::logError(kLogTag, "FileOpen(file: %s): Failed to open", path.c_str());
    return false;
  }
  // Tested on the descriptor and not on the path, so the file examined is the one that was opened;
  // on refusal, fd closes it when the method returns.
  if (!isRegularFile(fd.get())) {
    rpc::logError(kLogTag, "FileOpen(file: %s): Failed to open, not a regular file", path.c_str());
    return false;
  }
  files_.emplace(path, std::move(fd));
  return true;
}

bool FileIO::FileRead(std::uint32_t, const std::string& path, std::uint64_t offset, std::vector<std::uint8_t>& out,
                      std::size_t maxLength, bool* endOfFile) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    rpc::logError(kLogTag, "FileRead(file: %s): File not open", path.c_str());
    return false;
  }
  const int fd = it->second.get();
  const off_t size = sizeOf(fd);
  // The negative size is tested first, since -1 cast to unsigned would look like a huge file. Past
  // this test the subtraction below cannot wrap.
  if (size < 0 || offset >= static_cast<std::uint64_t>(size)) {
    out.clear();
    if (endOfFile != nullptr) *endOfFile = true;
    return true;
  }
  std::uint64_t length = static_cast<std::uint64_t>(size) - offset;
  // A maxLength of 0 means no limit. With a size of 1000 and offset 900, a maxLength of 256 leaves
  // length at 100 and the end of file is reported; with 50 it is not.
  if (maxLength > 0 && maxLength < length) length = maxLength;
  out.resize(static_cast<std::size_t>(length));
  // On failure the buffer keeps its new size and may be partly filled, and endOfFile is left
  // untouched, so neither may be used.
  if (!readFully(fd, out.data(), out.size(), static_cast<off_t>(offset))) {
    rpc::logError(kLogTag, "FileRead(file: %s): Failed to read", path.c_str());
    return false;
  }
  if (endOfFile != nullptr) *endOfFile = offset + length == static_cast<std::uint64_t>(size);
  return true;
}

bool FileIO::FileWrite(std::uint32_t, const std::string& path, std::span<const std::uint8_t> bytes) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    rpc::logError(kLogTag, "FileWrite(file: %s): File not open", path.c_str());
    return false;
  }
  if (!writeFully(it->second.get(), bytes)) {
    rpc::logError(kLogTag, "FileWrite(file: %s): Failed to write", path.c_str());
    return false;
  }
  return true;
}

bool FileIO::FileClose(std::uint32_t, const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    rpc::logError(kLogTag, "FileClose(file: %s): File not open", path.c_str());
    return false;
  }
  files_.erase(it);
  return true;
}

}  // namespace matterd
