/*
 * Turns refusals of the system's file calls into FoundationErrors that name the path, while the
 * existence check and the folder lookup answer with plain values. A copy opens and checks its
 * source first, then creates the destination, and copyBytes moves the data between the two
 * descriptors inside the kernel. The only mutable state is the copy limit, which the mutex guards
 * and a copy reads once at its start.
 */
#include "platform/macos/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/macos/foundation/FoundationError.h"
#include "platform/macos/foundation/UserDirectories.h"

namespace platform::macos {

namespace {

constexpr std::uintmax_t kCopyStepBytes = 8u << 20;

// Closes a descriptor when the scope ends, however it ends.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A second copy would close the same descriptor number again, possibly after it had been reused
  // for another file.
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies every byte of `source` into `destination` with copy_file_range, stopping with an error
// after `limit` bytes when a limit is given.
void copyBytes(int source, int destination, const std::filesystem::path& to,
               std::optional<std::uintmax_t> limit) {
  std::uintmax_t copied = 0;
  for (;;) {
    std::uintmax_t step = kCopyStepBytes;
    if (limit) {
      // Checked before the next read, so a file of exactly `limit` bytes fails too. With a limit
      // of 10 MiB the steps are 8 MiB and 2 MiB, and the third pass throws; a limit of 0 throws
      // before any byte is copied.
      if (copied >= *limit) throw FoundationError::fromErrno("Could not copy the file to", to, ENOSPC);
      step = std::min(step, *limit - copied);
    }
    // The null offsets make the kernel advance both descriptors' own positions, so a short count
    // needs no bookkeeping: the next pass goes on where this one stopped. A result of 0 is end of
    // file.
    const ssize_t n = ::copy_file_range(source, nullptr, destination, nullptr, step, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FoundationError::fromErrno("Could not copy the file to", to, errno);
    }
    if (n == 0) return;
    copied += static_cast<std::uintmax_t>(n);
  }
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::vector<std::filesystem::path> FileManager::urlsForDirectory(SearchPathDirectory directory) const {
  const auto folder = directory == SearchPathDirectory::caches ? cacheHomeDirectory() : dataHomeDirectory();
  if (!folder) return {};
  return {*folder};
}

bool FileManager::fileExistsAtPath(const std::filesystem::path& path) const {
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined, for instance
  // below a folder without search permission, counts as not existing.
  return std::filesystem::exists(path, error);
}

void FileManager::createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories) const {
  std::error_code error;
  if (withIntermediateDirectories) {
    std::filesystem::create_directories(path, error);
  } else if (!std::filesystem::create_directory(path, error) && !error) {
    // create_directory returns false without an error when the folder is already there, so that
    // case gets its error here.
    error = std::make_error_code(std::errc::file_exists);
  }
  if (error) throw FoundationError::fromErrno("Could not create the folder", path, error.value());
}

void FileManager::setCopyFailsAfterBytes(std::optional<std::uintmax_t> bytes) {
  std::lock_guard lock(mutex_);
  copyFailsAfterBytes_ = bytes;
}

void FileManager::copyItem(const std::filesystem::path& from, const std::filesystem::path& to) const {
  std::optional<std::uintmax_t> limit;
  {
    // Held only to take a snapshot: a long copy does not block setCopyFailsAfterBytes, and a new
    // limit does not affect a copy already under way.
    std::lock_guard lock(mutex_);
    limit = copyFailsAfterBytes_;
  }
  // O_NONBLOCK: a FIFO in place of the file must not hold the open until a writer comes; the
  // fstat below refuses it. Reads of a regular file are unaffected.
  const ScopedDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (source.get() < 0) throw FoundationError::fromErrno("Could not open the file", from, errno);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw FoundationError::fromErrno("Could not copy the file", from, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  // Opened only after the source has passed its checks, so a refused source leaves nothing at
  // `to`. O_EXCL makes the existence test and the creation one step, and it refuses a symbolic
  // link as well, even a dangling one.
  const ScopedDescriptor destination(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 07777));
  if (destination.get() < 0) throw FoundationError::fromErrno("Could not copy the file to", to, errno);
  // The mode as given, whatever the process's umask.
  ::fchmod(destination.get(), info.st_mode & 07777);
  copyBytes(source.get(), destination.get(), to, limit);
}

void FileManager::moveItem(const std::filesystem::path& from, const std::filesystem::path& to) const {
  // RENAME_NOREPLACE has the kernel test and rename in one step; a separate existence check would
  // leave a gap in which another process could create `to`. A move to another file system fails,
  // as rename does not copy.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw FoundationError::fromErrno("Could not move the file to", to, errno);
  }
}

void FileManager::removeItem(const std::filesystem::path& path) const {
  if (::remove(path.c_str()) != 0) throw FoundationError::fromErrno("Could not remove", path, errno);
}

}  // namespace platform::macos
