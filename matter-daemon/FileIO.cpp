/*
 * Keeps one stream per path string in a map: opening adds it, reads and writes look it up, and
 * closing erases it. Reads and writes therefore need an earlier successful FileOpen with exactly
 * the same path text. The owner argument is ignored, so callers naming the same path share one
 * stream and its state.
 */
#include "matter-daemon/FileIO.h"

#include <sys/stat.h>

#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {
// Compared before the new file is added: with five files open, opening a sixth logs "Files open:
// 5".
constexpr std::size_t kOpenFilesBeforeWarning = 4;
}  // namespace

bool FileIO::FileExists(std::uint32_t, const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool FileIO::FileOpen(std::uint32_t, const std::string& path, bool forWriting) {
  // Returns before the mode is looked at, so an open stream keeps its first mode and is not
  // truncated again.
  if (files_.contains(path)) return true;
  if (files_.size() > kOpenFilesBeforeWarning) rpc::logWarn(kLogTag, "Files open: %zu", files_.size());
  const std::ios::openmode mode = std::ios::binary | (forWriting ? std::ios::out | std::ios::trunc : std::ios::in);
  auto stream = std::make_unique<std::fstream>(path, mode);
  if (!stream->is_open()) {
    rpc::logError(kLogTag, "FileOpen(file: %s): Failed to open", path.c_str());
    return false;
  }
  files_.emplace(path, std::move(stream));
  return true;
}

bool FileIO::FileRead(std::uint32_t, const std::string& path, std::uint64_t offset, std::vector<std::uint8_t>& out,
                      std::size_t maxLength, bool* endOfFile) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    rpc::logError(kLogTag, "FileRead(file: %s): File not open", path.c_str());
    return false;
  }
  std::fstream& file = *it->second;
  // A fail bit left by an earlier operation would make the seek and tellg below fail.
  file.clear();
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  // The negative size is tested first, since the cast would turn tellg's -1 into a huge length.
  if (size < 0 || offset >= static_cast<std::uint64_t>(size)) {
    out.clear();
    if (endOfFile != nullptr) *endOfFile = true;
    return true;
  }
  // Cannot wrap, as offset is below size here. With size 1000 and offset 900, a maxLength of 256
  // gives 100 bytes; a maxLength of 0 means no limit.
  std::uint64_t length = static_cast<std::uint64_t>(size) - offset;
  if (maxLength > 0 && maxLength < length) length = maxLength;
  file.seekg(static_cast<std::streamoff>(offset));
  out.resize(static_cast<std::size_t>(length));
  file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
  if (file.bad() || static_cast<std::uint64_t>(file.gcount()) != length) {
    rpc::logError(kLogTag, "FileRead(file: %s): Failed to read", path.c_str());
    return false;
  }
  // Reading exactly up to the end does not set eof, so the position is compared too: 100 bytes
  // from offset 900 of 1000 leaves it at 1000, the end.
  if (endOfFile != nullptr) *endOfFile = file.eof() || static_cast<std::uint64_t>(file.tellg()) == static_cast<std::uint64_t>(size);
  return true;
}

bool FileIO::FileWrite(std::uint32_t, const std::string& path, std::span<const std::uint8_t> bytes) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    rpc::logError(kLogTag, "FileWrite(file: %s): File not open", path.c_str());
    return false;
  }
  it->second->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!*it->second) {
    rpc::logError(kLogTag, "FileWrite(file: %s): Failed to write", path.c_str());
    return false;
  }
  return true;
}

bool FileIO::FileClose(std::uint32_t, const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    rpc::logError(kLogTag, "FileClose(file: %s): File not open", path.c_str());
    return false;
  }
  // Destroying the stream flushes and closes it.
  files_.erase(it);
  return true;
}

}  // namespace matterd
