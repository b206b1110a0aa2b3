/*
 * Appends rendered log lines to one file and rotates it by size. The factory makes the sink only
 * once it holds a descriptor, so the other methods can rely on one. Each line is rendered first,
 * because its length decides whether the file rotates before the write.
 */
#include "platform/logging/CappedLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/logging/WriteAll.h"

namespace platform::logging {
namespace {

int openForAppending(const std::filesystem::path& path, int extraFlags) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | extraFlags, 0644);
}

// The file's size now: another process may have appended since our last line.
std::uint64_t sizeOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

}  // namespace

std::shared_ptr<CappedLogFile> CappedLogFile::open(std::filesystem::path path, std::uint64_t capBytes) {
  const int fd = openForAppending(path, 0);
  if (fd < 0) return nullptr;
  return std::shared_ptr<CappedLogFile>(new CappedLogFile(std::move(path), capBytes, fd));
}

CappedLogFile::CappedLogFile(std::filesystem::path path, std::uint64_t capBytes, int fd)
    : path_(std::move(path)), capBytes_(capBytes), fd_(fd) {}

CappedLogFile::~CappedLogFile() { ::close(fd_); }

void CappedLogFile::sink_it_(const spdlog::details::log_msg& line) {
  spdlog::memory_buf_t text;
  formatter_->format(line, text);
  const std::uint64_t size = sizeOf(fd_);
  // With a cap of 100, 80 bytes plus a line of 20 still fit, but 81 plus 20 rotate. An empty file
  // never rotates: that would replace the older file and gain no room.
  if (size > 0 && size + text.size() > capBytes_) rotate();
  writeAll(fd_, text.data(), text.size());
}

void CappedLogFile::rotate() {
  std::filesystem::path older = path_;
  older += ".1";
  if (::rename(path_.c_str(), older.c_str()) == 0) {
    const int fresh = openForAppending(path_, O_TRUNC);
    // The old descriptor is closed only once its successor exists, so fd_ stays open when this
    // fails.
    if (fresh >= 0) {
      ::close(fd_);
      fd_ = fresh;
      return;
    }
  }
  [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
}

}  // namespace platform::logging
