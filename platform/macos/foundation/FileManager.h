#pragma once
// Stand-in for the platform's file manager: the user's Caches and Application Support folders
// (under $XDG_CACHE_HOME and $XDG_DATA_HOME), existence checks, folder creation and copying.
// Copies are made under a temporary name and renamed into place, so an interrupted copy never
// leaves a partial file at the destination. Tests can make copies fail part-way.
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

  // Copies the regular file `from` to `to`, which must not exist: the bytes go to a hidden
  // temporary file beside `to`, are flushed to disk and the file is then renamed to `to`.
  // Throws FoundationError when `from` cannot be read, `to` exists or the copy fails; nothing is
  // left at `to` (nor any temporary file) after a failure.
  void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // Fault injection for tests: when set, the next copies stop with an error after writing this
  // many bytes (as a full disk or a crash would); nullopt restores normal copying.
  void setCopyFailsAfterBytes(std::optional<std::uintmax_t> bytes);

 private:
  mutable std::mutex mutex_;
  std::optional<std::uintmax_t> copyFailsAfterBytes_;  // Protected by mutex_.
};

}  // namespace platform::macos
