/*
 * Keeps a key-value map in memory and mirrors it in one text file. init() picks the path, loads
 * the file and records whether the get, set and delete calls may run; usable() applies that
 * decision in each of them. Reads are served from the map, while a set or delete edits a copy, has
 * commit() replace the whole file and then adopts the copy. Memory therefore changes only once the
 * new file is in place.
 */
#include "platform/matter/storage/ExamplePersistentStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/matter/core/Base64.h"
#include "platform/matter/core/Logging.h"

namespace matter {
namespace {

constexpr const char* kModule = "Storage";
constexpr const char* kSection = "[Default]";
constexpr off_t kMaxFileSize = 1 << 20;

// Leaves out '=' and line breaks, so a key cannot upset the line format that load() reads back.
bool isValidKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '/';
  });
}

// write() may take just part of the text or be interrupted by a signal, so the loop resumes from
// where it got to.
bool writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/tmp/a.ini" gives "/tmp".
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

Error ExamplePersistentStorage::init(const char* name, const char* directory) {
  std::string dir;
  if (directory != nullptr) {
    dir = directory;
  } else {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the path would start at the root directory.
    dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  }
  path_ = dir + "/" + (name != nullptr ? name : kDefaultName) + ".ini";
  entries_.clear();
  Error result = load();
  state_ = result.ok() ? State::kReady : State::kFailed;
  return result;
}

Error ExamplePersistentStorage::load() {
  // O_NOFOLLOW makes a symbolic link at this path an error instead of opening its target.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Error();
    MATTER_LOG_ERROR(kModule, "Cannot open %s: %s", path_.c_str(), std::strerror(errno));
    return Error(errors::kPersistedStorageFailed);
  }
  struct stat info {};
  std::string text;
  // Examines the open descriptor rather than the path, so the file checked is the one that is
  // read.
  bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileSize;
  if (readable && (info.st_mode & 077) != 0) {
    // The file holds private keys: take away any access beyond the owner's.
    readable = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  }
  if (readable) {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readable = false;
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!readable) {
    MATTER_LOG_ERROR(kModule, "Cannot read %s; it is left unchanged", path_.c_str());
    return Error(errors::kPersistedStorageFailed);
  }

  std::istringstream lines(text);
  std::string line;
  bool inSection = false;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    ++lineNumber;
    if (line.empty()) continue;
    if (line == kSection) {
      inSection = true;
      continue;
    }
    // Base64 padding may also use '=', so the first one on the line separates key and value.
    const auto equals = line.find('=');
    std::optional<std::vector<uint8_t>> value;
    if (inSection && equals != std::string::npos && isValidKey(std::string_view(line).substr(0, equals))) {
      value = base64Decode(std::string_view(line).substr(equals + 1));
    }
    // The get and set calls carry lengths as uint16_t, so a longer value could not be handed out.
    if (!value || value->size() > UINT16_MAX) {
      MATTER_LOG_ERROR(kModule, "%s is corrupt at line %d; it is left unchanged", path_.c_str(), lineNumber);
      entries_.clear();
      return Error(errors::kPersistedStorageFailed);
    }
    // A repeated key keeps its last value.
    entries_[line.substr(0, equals)] = std::move(*value);
  }
  return Error();
}

Error ExamplePersistentStorage::usable() const {
  return state_ == State::kReady ? Error() : Error(errors::kPersistedStorageFailed);
}

Error ExamplePersistentStorage::syncGetKeyValue(std::string_view key, void* buffer, uint16_t& size) {
  if (Error e = usable(); !e.ok()) return e;
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return Error(errors::kPersistedStorageValueNotFound);
  const auto& value = it->second;
  const size_t copied = std::min<size_t>(size, value.size());
  if (copied > 0) std::memcpy(buffer, value.data(), copied);
  // Must be worked out before `size` is overwritten. A 10-byte value and a 4-byte buffer give 4
  // copied bytes, size 10 and kBufferTooSmall.
  const bool fits = value.size() <= size;
  size = static_cast<uint16_t>(value.size());
  return fits ? Error() : Error(errors::kBufferTooSmall);
}

Error ExamplePersistentStorage::syncSetKeyValue(std::string_view key, const void* value, uint16_t size) {
  if (Error e = usable(); !e.ok()) return e;
  if (!isValidKey(key) || (value == nullptr && size > 0)) return Error(errors::kInvalidArgument);
  auto next = entries_;
  const auto* bytes = static_cast<const uint8_t*>(value);
  next[std::string(key)] = std::vector<uint8_t>(bytes, bytes + size);
  if (Error e = commit(next); !e.ok()) return e;
  entries_ = std::move(next);
  return Error();
}

Error ExamplePersistentStorage::syncDeleteKeyValue(std::string_view key) {
  if (Error e = usable(); !e.ok()) return e;
  auto next = entries_;
  if (next.erase(std::string(key)) == 0) return Error(errors::kPersistedStorageValueNotFound);
  if (Error e = commit(next); !e.ok()) return e;
  entries_ = std::move(next);
  return Error();
}

Error ExamplePersistentStorage::commit(const std::map<std::string, std::vector<uint8_t>>& entries) {
  std::string text = std::string(kSection) + "\n";
  for (const auto& [key, value] : entries) text += key + "=" + base64Encode(value) + "\n";

  // rename() cannot cross file systems, hence a name beside the target; mkostemp() replaces the
  // X's in this string, which the later calls then use.
  std::string temporary = path_ + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) {
    MATTER_LOG_ERROR(kModule, "Cannot create a temporary file beside %s: %s", path_.c_str(), std::strerror(errno));
    return Error(errors::kPersistedStorageFailed);
  }
  // The data is flushed before the rename, so that a crash does not leave the final name on
  // contents that never reached the disk.
  bool written = !failNextCommit_ && writeAll(fd, text) && ::fsync(fd) == 0;
  failNextCommit_ = false;
  // close() stands first in the expression so that the descriptor is released even after a failed
  // write.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    MATTER_LOG_ERROR(kModule, "Cannot write %s", path_.c_str());
    ::unlink(temporary.c_str());
    return Error(errors::kPersistedStorageFailed);
  }
  // Flushes the directory entry so that the rename itself survives a power loss. The outcome is
  // not reported, as the new file is already in place.
  const int dirFd = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return Error();
}

}  // namespace matter
