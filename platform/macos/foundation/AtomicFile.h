#pragma once
// Whole-file reads and atomic replacement, the building blocks of the stand-in's stores: a reader
// always sees either the old or the new contents of a file, never a mixture, whichever process
// wrote it. Safe for concurrent use.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::macos {

// The contents of `path` when it is a readable regular file of at most `maxBytes` bytes;
// nullopt when it is missing, unreadable, not a regular file or larger.
std::optional<std::string> readFileUpTo(const std::filesystem::path& path, size_t maxBytes);

// Replaces `target` with `contents`: writes a hidden temporary file beside it with `mode`,
// flushes it to disk and renames it over the target, so an interrupted write leaves the old file.
// Throws FoundationError when the folder is not writable or the disk refuses; the target is then
// unchanged and no temporary file remains.
void writeFileAtomically(const std::filesystem::path& target, std::string_view contents, mode_t mode);

// A hidden temporary path beside `target` that does not exist yet, opened for writing with
// `mode`; the caller owns the returned descriptor and must rename or remove the path.
// Throws FoundationError when the folder is not writable.
struct TemporarySibling {
  int fd;
  std::filesystem::path path;
};
TemporarySibling createTemporarySibling(const std::filesystem::path& target, mode_t mode);

// Removes the temporary files that createTemporarySibling made beside `target` and that were
// neither renamed nor removed (their writer died): only names of that pattern, nothing else.
// Call it only while holding what excludes every writer of `target`, since a live writer's
// temporary looks the same. Failures to remove are ignored.
void removeStaleTemporarySiblings(const std::filesystem::path& target);

// Writes every byte of `contents` to `fd`, retrying short writes; throws FoundationError naming
// `path` when the descriptor refuses.
void writeAll(int fd, std::string_view contents, const std::filesystem::path& path);

// Flushes `fd` to disk; throws FoundationError naming `path` on failure.
void syncToDisk(int fd, const std::filesystem::path& path);

// An exclusive advisory lock (flock) on a lock file, held while the object lives. It excludes
// other processes and other threads of this one alike. Blocks until the lock is granted.
class ExclusiveFileLock {
 public:
  // Creates the lock file when missing. Throws FoundationError when it cannot be opened.
  explicit ExclusiveFileLock(const std::filesystem::path& lockFile);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  int fd_;
};

}  // namespace platform::macos
