#pragma once
// The daemon's file access for the unified layer's OTA code: regular image files by path, at most
// one open descriptor per path, read at any (64-bit) offset. Opening never waits: a FIFO, a
// device or a directory at the path is refused at once. Log tag "FileIO".
//
// Thread safety: only on the Matter thread (the unified layer's only caller), so the map of open
// files needs no lock.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/UniqueFd.h"
#include "unified-matter-sdk/ota/FileIODelegate.h"

namespace matterd {

class FileIO final : public unified::FileIODelegate {
 public:
  static constexpr const char* kLogTag = "FileIO";

  // Closes every file still open.
  ~FileIO() override = default;

  // A path already open stays as it is (true). More than 4 files open: warns "Files open: %zu"
  // and opens anyway. For writing the file is created or truncated. False, logged with the path,
  // when the file cannot be opened or is not a regular file (nothing is then kept open).
  bool FileOpen(std::uint32_t owner, const std::string& path, bool forWriting) override;
  // Writes every byte after those written before; false, logged, when a write fails.
  bool FileWrite(std::uint32_t owner, const std::string& path, std::span<const std::uint8_t> bytes) override;
  // At or past the end (or when the size cannot be found): empty, end of file, true. False,
  // logged, when the read fails or finds fewer bytes than the file's size promised.
  bool FileRead(std::uint32_t owner, const std::string& path, std::uint64_t offset, std::vector<std::uint8_t>& out,
                std::size_t maxLength, bool* endOfFile) override;
  bool FileClose(std::uint32_t owner, const std::string& path) override;
  // True when the file system reports anything at `path`; false for nothing there and for a
  // path whose status cannot be read.
  bool FileExists(std::uint32_t owner, const std::string& path) override;

  std::size_t openFiles() const { return files_.size(); }

 private:
  std::map<std::string, platform::posix::UniqueFd> files_;
};

}  // namespace matterd
