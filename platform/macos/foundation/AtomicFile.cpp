/*
 * Replaces a file so that readers find either the old contents or the new, by writing a hidden
 * sibling, syncing it, renaming it over the target and syncing the folder. Siblings left by
 * interrupted writes can be cleared by their name pattern. Reading is bounded in size and limited
 * to regular files, and a lock file lets cooperating processes take turns.
 */
#include "platform/macos/foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/macos/foundation/FoundationError.h"

namespace platform::macos {

// Loops because write may take only part of the data. The descriptor stays open when this throws;
// closing it is up to the caller.
void writeAll(int fd, std::string_view contents, const std::filesystem::path& path) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FoundationError::fromErrno("Could not write the file", path, errno);
    }
    contents.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

// Makes a completed rename durable; a folder that cannot be synced still holds the new name.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Gives nullopt when the file is missing, is a symbolic link, is not regular, is too large or
// fails to read. An empty file gives an empty string instead.
std::optional<std::string> readFileUpTo(const std::filesystem::path& path, size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that may never
  // come; fstat then refuses it. Reads of a regular file are unaffected.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> contents;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<unsigned long long>(info.st_size) <= maxBytes) {
    contents.emplace();
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // The limit is checked again because the file can grow after fstat. With a limit of 10,000,
      // reads of 8,192 and 2,000 bytes add up to 10,192 and the result is dropped.
      if (n < 0 || contents->size() + static_cast<size_t>(n) > maxBytes) {
        contents.reset();
        break;
      }
      if (n == 0) break;
      contents->append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return contents;
}

// The file goes in the target's own folder because rename cannot cross file systems. The caller
// must close the descriptor and rename or unlink the path.
TemporarySibling createTemporarySibling(const std::filesystem::path& target, mode_t mode) {
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw FoundationError::fromErrno("Could not create a file in the folder", target.parent_path(), errno);
  ::fchmod(fd, mode);
  return {fd, std::filesystem::path(pattern)};
}

// A sibling still being written matches as well, so no writer may be at work on the target during
// this call.
void removeStaleTemporarySiblings(const std::filesystem::path& target) {
  // mkostemp puts six letters or digits in place of the pattern's "XXXXXX".
  const std::string prefix = "." + target.filename().string() + ".";
  constexpr size_t kRandomPart = 6;
  std::error_code error;
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + kRandomPart || !name.starts_with(prefix)) continue;
    const bool random = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (random && entry.is_regular_file(error)) ::unlink(entry.path().c_str());
  }
}

void syncToDisk(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) throw FoundationError::fromErrno("Could not write the file", path, errno);
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
  const TemporarySibling temporary = createTemporarySibling(target, mode);
  try {
    writeAll(temporary.fd, contents, target);
    syncToDisk(temporary.fd, target);
    // The data is synced before this, or a crash could leave the target's name on a file whose
    // contents never reached the disk.
    if (::rename(temporary.path.c_str(), target.c_str()) != 0) {
      throw FoundationError::fromErrno("Could not replace the file", target, errno);
    }
  } catch (...) {
    ::close(temporary.fd);
    ::unlink(temporary.path.c_str());
    throw;
  }
  ::close(temporary.fd);
  // Outside the try block, since after the rename the temporary name is gone and there is nothing
  // to undo.
  syncFolder(target.parent_path());
}

// Waits without limit. The lock belongs to this open of the file, so a second lock object on the
// same file in one thread would wait for itself.
ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (fd_ < 0) throw FoundationError::fromErrno("Could not open the lock file", lockFile, errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd_);
      throw FoundationError::fromErrno("Could not lock the file", lockFile, error);
    }
  }
}

// Closing the descriptor releases the lock; the lock file itself stays on disk.
ExclusiveFileLock::~ExclusiveFileLock() { ::close(fd_); }

}  // namespace platform::macos
