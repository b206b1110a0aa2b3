#pragma once
// User defaults of one domain kept in a JSON file, <folder>/<domain>.json (the tagged form of
// PropertyValueJson.h), shared with other processes such as the norvo-defaults tool.
//
// Every read opens the file afresh, so a change made by another process shows at once. Every
// change takes an exclusive lock on the domain (flock on a hidden lock file beside it), reads the
// file, changes one key and replaces the whole file atomically (through a hidden temporary file
// of mode 0600 beside it); concurrent writers of different keys therefore never lose each other's
// values, and readers never see a half-written file. Under the same lock a change first removes
// the temporary files of writers that were killed mid-write.
// The file is compact JSON. A file that is not valid JSON (or larger than 1 MiB, or nested more
// than 512 deep) reads as an empty domain; the next change
// moves it aside to <domain>.json.corrupt before writing, so its bytes are not destroyed. A
// change that would make the file pass 1 MiB is refused (FoundationError) and writes nothing.
//
// Thread safety: safe for concurrent use from any thread and any process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/macos/foundation/UserDefaults.h"

namespace platform::macos {

class FileUserDefaults final : public UserDefaults {
 public:
  // The domain `domain` in `folder`. Throws FoundationError when `domain` is not a valid domain
  // name (see isValidDomain). Touches no file until the first read or change.
  FileUserDefaults(std::string domain, std::filesystem::path folder);

  // The folder of every domain: "norvo-defaults" under $XDG_CONFIG_HOME, else ~/.config;
  // nullopt when no home folder is known.
  static std::optional<std::filesystem::path> defaultsFolder();

  // True for 1 to 255 characters of letters, digits, '.', '-' and '_' that do not start with
  // '.': a name that stays one file inside the folder.
  static bool isValidDomain(std::string_view domain);

  const std::string& domain() const { return domain_; }
  // <folder>/<domain>.json
  const std::filesystem::path& filePath() const { return filePath_; }

  // True when the file exists but is not a usable domain (unreadable, not a JSON object, or over
  // 1 MiB): reads then see an empty domain and the next change moves the file aside.
  bool isCorrupt() const;

  std::optional<PropertyValue> objectForKey(std::string_view key) const override;
  void setObject(std::string_view key, PropertyValue value) override;
  void removeObject(std::string_view key) override;
  std::map<std::string, PropertyValue> dictionaryRepresentation() const override;

 private:
  // Runs `change` on the stored document under the domain's lock and writes the result back
  // when `change` returns true.
  template <typename Change>
  void modify(Change change);

  std::string domain_;
  std::filesystem::path folder_;
  std::filesystem::path filePath_;
};

}  // namespace platform::macos
