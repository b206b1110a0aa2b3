#pragma once

// Named access to the files the OTA code serves (image files): implemented by the daemon. Every
// call names an owner value first, which the OTA code always gives as kOtaFileOwner.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace unified {

inline constexpr uint32_t kOtaFileOwner = 42;

// Called on the Matter thread. Every operation reports failure as false.
class FileIODelegate {
 public:
  virtual ~FileIODelegate() = default;
  // Opens `path` for reading, or for writing (truncating) when `forWriting`; a path already open
  // stays open as it is.
  virtual bool FileOpen(uint32_t owner, const std::string& path, bool forWriting) = 0;
  virtual bool FileWrite(uint32_t owner, const std::string& path, std::span<const uint8_t> bytes) = 0;
  // Reads up to `maxLength` bytes (0: the rest) at `offset` of the open `path` into `out`; sets
  // `*endOfFile`, when given, once the read reaches the end. At or past the end: empty, end of file.
  virtual bool FileRead(uint32_t owner, const std::string& path, uint64_t offset, std::vector<uint8_t>& out,
                        size_t maxLength, bool* endOfFile) = 0;
  virtual bool FileClose(uint32_t owner, const std::string& path) = 0;
  // True when anything exists at `path`.
  virtual bool FileExists(uint32_t owner, const std::string& path) = 0;
};

}  // namespace unified
