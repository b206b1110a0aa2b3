#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter {

// The controller's example storage: one INI file ("[Default]" section, one "key=Base64" line per
// entry) that holds fabric, keys and certificates. The file is private (mode 0600), every change
// (a single key or a whole batch) is written to a temporary file "<file>.XXXXXX" (mode 0600) and
// renamed into place, so a crash leaves the file as it was before or after the change; values
// never reach a log, and a file that cannot be read back is reported and left untouched (the
// storage then refuses all use). Only on the Matter thread.
//
// Test hook: with NORVO_MATTER_STORAGE_EXIT_AT_COMMIT=<k> (k >= 1) in the environment at init(),
// the k-th file write of this process stops the process with SIGKILL once its temporary file is
// complete, just before the rename: the moment a crash is hardest on the storage.
class ExamplePersistentStorage final : public PersistentStorageDelegate {
 public:
  static constexpr const char* kDefaultName = "chip_tool_config";

  // Opens "<directory>/<name>.ini". A null name means kDefaultName; a null directory means the
  // directory named by TMPDIR, else "/tmp". First removes the temporary files that writes of an
  // ended process left beside the file (only names of its own pattern; a temporary that a
  // running writer still holds is kept). A missing file is an empty storage (the file appears
  // with the first change). Fails with kPersistedStorageFailed when the file exists but cannot be
  // read or parsed; the storage is then unusable and the file is never rewritten.
  Error init(const char* name = nullptr, const char* directory = nullptr);
  // The file's path ("" before init).
  const std::string& path() const { return path_; }

  Error syncGetKeyValue(std::string_view key, void* buffer, uint16_t& size) override;
  Error syncSetKeyValue(std::string_view key, const void* value, uint16_t size) override;
  Error syncDeleteKeyValue(std::string_view key) override;
  // One write of the file for the whole batch; a batch that changes nothing writes nothing.
  // kInvalidArgument for a key outside [A-Za-z0-9_./-] or a value over 65535 bytes.
  Error syncCommit(const StorageBatch& batch) override;
  std::vector<std::string> syncKeysWithPrefix(std::string_view prefix) override;

  // Test fault: the next write of the file fails (the change is then not kept).
  void failNextCommit() { failNextCommit_ = true; }

 private:
  enum class State { kUninitialized, kReady, kFailed };
  using Entries = std::map<std::string, std::vector<uint8_t>>;

  Error usable() const;
  Error load();
  void removeStaleTemporaries() const;
  // Writes `entries` to a temporary file in the same directory and renames it over the file.
  Error write(const Entries& entries);

  State state_ = State::kUninitialized;
  std::string path_;
  Entries entries_;
  bool failNextCommit_ = false;
  unsigned writes_ = 0;
  unsigned exitAtWrite_ = 0;  // 0: never
};

}  // namespace matter
