/*
 * Keeps all entries in a sorted map in memory and mirrors them to one text file. init() fixes the
 * path, clears leftovers and loads the file, and its outcome decides whether the other operations
 * are allowed at all. Reads are answered from the map alone. Setting and deleting a key both
 * become a one-entry batch for syncCommit(), which builds the changed map on the side, has write()
 * replace the whole file and only then adopts the new map, so memory and file change together.
 */
#include "platform/matter/storage/ExamplePersistentStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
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
// mkostemp replaces these six characters with letters and digits.
constexpr std::string_view kTemporarySuffix = "XXXXXX";

// Keys go into the file unescaped, so '=' and line breaks must stay out: the first '=' of a line
// then ends the key. The empty key is refused too. load() and syncCommit() apply the same check.
bool isValidKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '/';
  });
}

bool writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A signal may interrupt the call before anything is written, so it is repeated. A short write
    // just moves the offset on, while a result of 0 counts as failure and cannot loop forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// "/tmp/a.ini" gives "/tmp", "/a.ini" gives "/" and "a.ini" gives ".".
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// True for "<fileName>." followed by the six letters or digits of a temporary of that file.
bool isTemporaryOf(std::string_view candidate, std::string_view fileName) {
  // For "a.ini" a match has 5 + 1 + 6 = 12 characters, as in "a.ini.x7Kp2Q". The length is
  // compared first, which keeps the index of the dot in range.
  if (candidate.size() != fileName.size() + 1 + kTemporarySuffix.size() || !candidate.starts_with(fileName) ||
      candidate[fileName.size()] != '.') {
    return false;
  }
  const std::string_view suffix = candidate.substr(fileName.size() + 1);
  return std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

unsigned exitAtWriteSetting() {
  const char* value = std::getenv("NORVO_MATTER_STORAGE_EXIT_AT_COMMIT");
  if (value == nullptr) return 0;
  char* end = nullptr;
  const unsigned long k = std::strtoul(value, &end, 10);
  // The whole text must be a decimal number: "3" gives 3, while "3x", an empty text or a value
  // above 32 bits gives 0 and leaves the hook off.
  return (*value != '\0' && *end == '\0' && k <= UINT32_MAX) ? static_cast<unsigned>(k) : 0;
}

}  // namespace

Error ExamplePersistentStorage::init(const char* name, const char* directory) {
  std::string dir;
  if (directory != nullptr) {
    dir = directory;
  } else {
    const char* tmpdir = std::getenv("TMPDIR");
    dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  }
  path_ = dir + "/" + (name != nullptr ? name : kDefaultName) + ".ini";
  entries_.clear();
  exitAtWrite_ = exitAtWriteSetting();
  removeStaleTemporaries();
  Error result = load();
  // After a failed load the state makes usable() refuse every later operation, so no commit can
  // overwrite a file whose contents were not understood.
  state_ = result.ok() ? State::kReady : State::kFailed;
  return result;
}

Error ExamplePersistentStorage::load() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as empty storage; any other reason, such as a symbolic link
    // refused by O_NOFOLLOW, is a failure.
    if (errno == ENOENT) return Error();
    MATTER_LOG_ERROR(kModule, "Cannot open %s: %s", path_.c_str(), std::strerror(errno));
    return Error(errors::kPersistedStorageFailed);
  }
  struct stat info {};
  std::string text;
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
    const auto equals = line.find('=');
    std::optional<std::vector<uint8_t>> value;
    // Splitting at the first '=' leaves Base64 padding in the value: "k=QQ==" is key "k" and text
    // "QQ==", one byte. An entry ahead of the section line is treated as corrupt.
    if (inSection && equals != std::string::npos && isValidKey(std::string_view(line).substr(0, equals))) {
      value = base64Decode(std::string_view(line).substr(equals + 1));
    }
    if (!value || value->size() > UINT16_MAX) {
      MATTER_LOG_ERROR(kModule, "%s is corrupt at line %d; it is left unchanged", path_.c_str(), lineNumber);
      // One bad line rejects the whole file; the entries read so far are dropped rather than kept
      // as a partial storage.
      entries_.clear();
      return Error(errors::kPersistedStorageFailed);
    }
    entries_[line.substr(0, equals)] = std::move(*value);
  }
  return Error();
}

void ExamplePersistentStorage::removeStaleTemporaries() const {
  const std::string directory = directoryOf(path_);
  const std::string fileName = path_.substr(path_.rfind('/') + 1);
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (!isTemporaryOf(entry->d_name, fileName)) continue;
    const std::string temporary = directory + "/" + entry->d_name;
    // O_NONBLOCK keeps the open from hanging on a FIFO that happens to have a matching name; the
    // S_ISREG test below then skips it.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A writer holds its temporary locked until the rename: a lock we get is a dead writer's.
    struct stat info {};
    const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && ::unlink(temporary.c_str()) == 0) {
      MATTER_LOG_PROGRESS(kModule, "Removed the stale temporary file %s", temporary.c_str());
    }
    ::close(fd);
  }
  ::closedir(listing);
}

Error ExamplePersistentStorage::usable() const {
  return state_ == State::kReady ? Error() : Error(errors::kPersistedStorageFailed);
}

Error ExamplePersistentStorage::syncGetKeyValue(std::string_view key, void* buffer, uint16_t& size) {
  if (Error e = usable(); !e.ok()) return e;
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return Error(errors::kPersistedStorageValueNotFound);
  const auto& value = it->second;
  // With a 4-byte buffer and a 10-byte value, 4 bytes are copied, size becomes 10 and the result
  // is kBufferTooSmall, so the caller can retry with enough room. The narrowing of the length
  // loses nothing, as load() and syncCommit() both refuse values over 65535 bytes.
  const size_t copied = std::min<size_t>(size, value.size());
  if (copied > 0) std::memcpy(buffer, value.data(), copied);
  const bool fits = value.size() <= size;
  size = static_cast<uint16_t>(value.size());
  return fits ? Error() : Error(errors::kBufferTooSmall);
}

Error ExamplePersistentStorage::syncSetKeyValue(std::string_view key, const void* value, uint16_t size) {
  // Null with size 0 is allowed and stores an empty value, which is not the same as removing the
  // key.
  if (value == nullptr && size > 0) return Error(errors::kInvalidArgument);
  StorageBatch batch;
  batch.set(key, {static_cast<const uint8_t*>(value), size});
  return syncCommit(batch);
}

Error ExamplePersistentStorage::syncDeleteKeyValue(std::string_view key) {
  if (Error e = usable(); !e.ok()) return e;
  // Checked here because a removal inside a batch accepts a missing key silently.
  if (!entries_.contains(std::string(key))) return Error(errors::kPersistedStorageValueNotFound);
  StorageBatch batch;
  batch.remove(key);
  return syncCommit(batch);
}

Error ExamplePersistentStorage::syncCommit(const StorageBatch& batch) {
  if (Error e = usable(); !e.ok()) return e;
  // All changes are applied to a copy, so an invalid change halfway through the batch, or a failed
  // write, leaves entries_ as it was.
  Entries next = entries_;
  for (const StorageBatch::Change& change : batch.changes()) {
    if (!isValidKey(change.key) || (change.value && change.value->size() > UINT16_MAX)) {
      return Error(errors::kInvalidArgument);
    }
    if (change.value) {
      next[change.key] = *change.value;
    } else {
      next.erase(change.key);
    }
  }
  // Compares the end result, not the number of changes: setting a key to its present value, or
  // adding and then removing a new key, does not touch the file.
  if (next == entries_) return Error();
  if (Error e = write(next); !e.ok()) return e;
  entries_ = std::move(next);
  return Error();
}

std::vector<std::string> ExamplePersistentStorage::syncKeysWithPrefix(std::string_view prefix) {
  std::vector<std::string> keys;
  if (!usable().ok()) return keys;
  // The map is sorted, so matching keys lie side by side: the walk starts at the first key not
  // below the prefix and stops at the first that lacks it. An unusable storage gives an empty
  // list, just like a prefix without matches.
  for (auto it = entries_.lower_bound(std::string(prefix)); it != entries_.end() && it->first.starts_with(prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

Error ExamplePersistentStorage::write(const Entries& entries) {
  std::string text = std::string(kSection) + "\n";
  for (const auto& [key, value] : entries) text += key + "=" + base64Encode(value) + "\n";

  std::string temporary = path_ + "." + std::string(kTemporarySuffix);
  // Fills in the suffix within the string itself, so temporary holds the real file name from here
  // on. Being in the same directory, it can be renamed over the target atomically.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) {
    MATTER_LOG_ERROR(kModule, "Cannot create a temporary file beside %s: %s", path_.c_str(), std::strerror(errno));
    return Error(errors::kPersistedStorageFailed);
  }
  // Held until the rename, so that another opener of the storage sees this temporary is in use.
  bool written = ::flock(fd, LOCK_EX) == 0 && !failNextCommit_ && writeAll(fd, text) && ::fsync(fd) == 0;
  // The test fault is used up by this write; the next one proceeds normally.
  failNextCommit_ = false;
  // Only writes with a complete temporary are counted. With a setting of 2 the first write goes
  // through and the second ends here; the kernel drops the lock with the process, so the next
  // init() can remove the file left behind.
  if (written && exitAtWrite_ != 0 && ++writes_ == exitAtWrite_) ::raise(SIGKILL);
  // Renamed before the descriptor (and with it the lock) goes; the data is on disk already.
  const bool renamed = written && ::rename(temporary.c_str(), path_.c_str()) == 0;
  ::close(fd);
  if (!renamed) {
    MATTER_LOG_ERROR(kModule, "Cannot write %s", path_.c_str());
    ::unlink(temporary.c_str());
    return Error(errors::kPersistedStorageFailed);
  }
  // The rename is a change to the directory, so the directory is synced as well to carry it
  // through a power loss.
  const int dirFd = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return Error();
}

}  // namespace matter
