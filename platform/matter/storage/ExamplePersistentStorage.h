#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter {

// The controller's example storage: one INI file ("[Default]" section, one "key=Base64" line per
// entry) that holds fabric, keys and certificates. The file is private (mode 0600), every change
// is written to a temporary file and renamed into place, values never reach a log, and a file
// that cannot be read back is reported and left untouched (the storage then refuses all use).
// Only on the Matter thread.
class ExamplePersistentStorage final : public PersistentStorageDelegate {
 public:
  static constexpr const char* kDefaultName = "chip_tool_config";

  // Opens "<directory>/<name>.ini". A null name means kDefaultName; a null directory means the
  // directory named by TMPDIR, else "/tmp". A missing file is an empty storage (the file appears
  // with the first change). Fails with kPersistedStorageFailed when the file exists but cannot be
  // read or parsed; the storage is then unusable and the file is never rewritten.
  Error init(const char* name = nullptr, const char* directory = nullptr);
  // The file's path ("" before init).
  const std::string& path() const { return path_; }

  Error syncGetKeyValue(std::string_view key, void* buffer, uint16_t& size) override;
  Error syncSetKeyValue(std::string_view key, const void* value, uint16_t size) override;
  Error syncDeleteKeyValue(std::string_view key) override;

  // Test fault: the next write of the file fails (the change is then not kept).
  void failNextCommit() { failNextCommit_ = true; }

 private:
  enum class State { kUninitialized, kReady, kFailed };

  Error usable() const;
  Error load();
  // Writes `entries` to a temporary file in the same directory and renames it over the file.
  Error commit(const std::map<std::string, std::vector<uint8_t>>& entries);

  State state_ = State::kUninitialized;
  std::string path_;
  std::map<std::string, std::vector<uint8_t>> entries_;
  bool failNextCommit_ = false;
};

}  // namespace matter
