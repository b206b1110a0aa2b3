#pragma once
// The daemon's file access for the unified layer's OTA code: image files by path, at most one
// open stream per path, read at any (64-bit) offset. Log tag "FileIO".
//
// Thread safety: only on the Matter thread (the unified layer's only caller), so the map of open
// files needs no lock.

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "unified-matter-sdk/ota/FileIODelegate.h"

namespace matterd {

class FileIO final : public unified::FileIODelegate {
 public:
  static constexpr const char* kLogTag = "FileIO";

  // Closes every stream still open.
  ~FileIO() override = default;

  // A path already open stays as it is (true). More than 4 files open: warns "Files open: %zu"
  // and opens anyway. False, logged, when the file cannot be opened.
  bool FileOpen(std::uint32_t owner, const std::string& path, bool forWriting) override;
  bool FileWrite(std::uint32_t owner, const std::string& path, std::span<const std::uint8_t> bytes) override;
  // At or past the end (or when the size cannot be found): empty, end of file, true.
  bool FileRead(std::uint32_t owner, const std::string& path, std::uint64_t offset, std::vector<std::uint8_t>& out,
                std::size_t maxLength, bool* endOfFile) override;
  bool FileClose(std::uint32_t owner, const std::string& path) override;
  // True when the file system reports anything at `path`; false for nothing there and for a
  // path whose status cannot be read.
  bool FileExists(std::uint32_t owner, const std::string& path) override;

  std::size_t openFiles() const { return files_.size(); }

 private:
  std::map<std::string, std::unique_ptr<std::fstream>> files_;
};

}  // namespace matterd
