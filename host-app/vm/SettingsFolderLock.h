#pragma once
// One running application per settings folder: the application and `vmhost-cli run` hold an
// exclusive lock on "norvo-vesk.lock" in the folder of the defaults files for as long as they
// run, because with the same settings they would boot the same data disk with the same MAC
// address and write the same log. The lock goes with the process, however it ends (flock).
//
// Thread safety: a value with one owner; acquire() is safe for concurrent use.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/posix/UniqueFd.h"

namespace norvo::vm {

// Another process holds the lock: what() says so, naming the folder and that process's pid, and
// what to do about it.
class SettingsFolderInUse : public std::runtime_error {
 public:
  SettingsFolderInUse(const std::filesystem::path& folder, std::optional<pid_t> holder);
};

class SettingsFolderLock {
 public:
  static constexpr const char* fileName = "norvo-vesk.lock";

  // Takes the lock of `folder` (made, with its parents, when missing) and writes this process's
  // pid into the lock file. Throws SettingsFolderInUse when another process holds it, changing
  // nothing of that process's files, and FoundationError when the folder or the file cannot be
  // made.
  static SettingsFolderLock acquire(const std::filesystem::path& folder);

  // The lock of the folder of the defaults files, or none when there is no such folder (no home
  // folder). Throws as acquire().
  static std::optional<SettingsFolderLock> acquireForDefaults();

  // Releases the lock; the file stays, for the next process to lock.
  ~SettingsFolderLock() = default;
  SettingsFolderLock(SettingsFolderLock&&) = default;
  SettingsFolderLock& operator=(SettingsFolderLock&&) = default;

 private:
  explicit SettingsFolderLock(platform::posix::UniqueFd file) : file_(std::move(file)) {}

  platform::posix::UniqueFd file_;
};

}  // namespace norvo::vm
