/*
 * Takes an exclusive flock on a file in the settings folder and keeps its descriptor in the
 * returned value, so the lock lasts while that descriptor stays open. The folder is made first,
 * then the file is opened and locked, and only the winner writes its pid. A refused caller reads
 * that pid back through its own descriptor to name the holder in the exception.
 */
#include "host-app/vm/SettingsFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/macos/foundation/FileUserDefaults.h"
#include "platform/macos/foundation/FoundationError.h"

namespace norvo::vm {

namespace {

namespace fs = std::filesystem;
using platform::macos::FoundationError;

std::string inUseText(const fs::path& folder, std::optional<pid_t> holder) {
  std::string text = "Norvo Vesk is already running with the settings in " + folder.string();
  if (holder) text += " (process " + std::to_string(*holder) + ")";
  return text + "; quit it first, or set XDG_CONFIG_HOME to another folder";
}

// The pid the holder wrote, if it has yet.
std::optional<pid_t> holderOf(int fd) {
  // from_chars stops at the newline, so "4312\n" gives 4312. An empty file, as between the
  // holder's lock and its write, gives nullopt.
  char buffer[32];
  const ssize_t count = ::pread(fd, buffer, sizeof buffer, 0);
  if (count <= 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(buffer, buffer + count, pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

SettingsFolderInUse::SettingsFolderInUse(const fs::path& folder, std::optional<pid_t> holder)
    : std::runtime_error(inUseText(folder, holder)) {}

SettingsFolderLock SettingsFolderLock::acquire(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw FoundationError::fromErrno("Could not create the folder", folder, error.value());
  const fs::path path = folder / fileName;
  // Close-on-exec: a guest or helper that outlives its parent must not keep the lock.
  platform::posix::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) throw FoundationError::fromErrno("Could not open the lock file", path, errno);
  // LOCK_NB makes a held lock fail at once instead of waiting for the holder to exit. The open
  // above does not truncate, so the holder's pid is still there to read.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw SettingsFolderInUse(folder, holderOf(file.get()));
    throw FoundationError::fromErrno("Could not lock the lock file", path, errno);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Without the truncation a shorter pid would leave the tail of an older one: "87\n" over
  // "4312\n" would read "87\n2\n".
  if (::ftruncate(file.get(), 0) != 0 ||
      ::pwrite(file.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    throw FoundationError::fromErrno("Could not write the lock file", path, errno);
  }
  return SettingsFolderLock(std::move(file));
}

std::optional<SettingsFolderLock> SettingsFolderLock::acquireForDefaults() {
  const std::optional<fs::path> folder = platform::macos::FileUserDefaults::defaultsFolder();
  if (!folder) return std::nullopt;
  return acquire(*folder);
}

}  // namespace norvo::vm
