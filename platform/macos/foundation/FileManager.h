#pragma once
// Stand-in for the platform's file manager: the user's Caches and Application Support folders
// (under $XDG_CACHE_HOME and $XDG_DATA_HOME), existence checks, folder creation, and copying,
// moving and removing files. As on the platform, a copy that fails part-way may leave a partial
// file at its destination; tests can make copies fail part-way.
//
// Thread safety: safe for concurrent use.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::macos {

enum class SearchPathDirectory {
  caches,              // $XDG_CACHE_HOME, else ~/.cache
  applicationSupport,  // $XDG_DATA_HOME, else ~/.local/share
};

class FileManager {
 public:
  // The process's file manager.
  static FileManager& defaultManager();

  // The user's folders of that kind, first the one to use: one folder, or none when no home
  // folder is known. The folder itself may not exist yet.
  std::vector<std::filesystem::path> urlsForDirectory(SearchPathDirectory directory) const;

  // True when something (file, folder, or the target of a link) exists at `path`.
  bool fileExistsAtPath(const std::filesystem::path& path) const;

  // Creates the folder `path` (and its missing parents when `withIntermediateDirectories`).
  // An existing folder is success only with `withIntermediateDirectories`, as on the platform.
  // Throws FoundationError otherwise.
  void createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories) const;

  // Copies the regular file `from`, bytes and mode, to `to`, which must not exist. Throws
  // FoundationError when `from` cannot be read or is not a regular file, when something exists
  // at `to` (left untouched) and when the copy fails, which may leave part of the bytes at `to`.
  void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // Moves `from` to `to` in one step; never replaces something at `to`. Throws FoundationError
  // when `to` exists or the move fails; `from` then stays where it was.
  void moveItem(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // Removes the file (or empty folder) at `path`. Throws FoundationError when nothing is there
  // or it cannot be removed.
  void removeItem(const std::filesystem::path& path) const;

  // Fault injection for tests: when set, the next copies stop with an error after writing this
  // many bytes (as a full disk or a crash would); nullopt restores normal copying.
  void setCopyFailsAfterBytes(std::optional<std::uintmax_t> bytes);

 private:
  mutable std::mutex mutex_;
  std::optional<std::uintmax_t> copyFailsAfterBytes_;  // Protected by mutex_.
};

}  // namespace platform::macos
