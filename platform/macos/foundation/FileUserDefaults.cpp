#include "platform/macos/foundation/FileUserDefaults.h"

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/macos/foundation/AtomicFile.h"
#include "platform/macos/foundation/FoundationError.h"
#include "platform/macos/foundation/JsonText.h"
#include "platform/macos/foundation/PropertyValueJson.h"
#include "platform/macos/foundation/UserDirectories.h"

namespace platform::macos {

namespace {

constexpr size_t kMaxDefaultsFileBytes = 1 << 20;
// Far deeper than any value this store writes, shallow enough for every reader of the file.
constexpr size_t kMaxDefaultsNesting = 512;

// The stored document: an object, or nullopt when the file exists but is unusable. A missing
// file is an empty object.
std::optional<nlohmann::json> loadDocument(const std::filesystem::path& path) {
  const auto text = readFileUpTo(path, kMaxDefaultsFileBytes);
  if (!text) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return nlohmann::json::object();
    return std::nullopt;
  }
  if (jsonNestingDepth(*text) > kMaxDefaultsNesting) return std::nullopt;
  nlohmann::json document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  return document;
}

nlohmann::json loadDocumentOrEmpty(const std::filesystem::path& path) {
  return loadDocument(path).value_or(nlohmann::json::object());
}

void createFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw FoundationError::fromErrno("Could not create the folder", folder, error.value());
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::string domain, std::filesystem::path folder)
    : domain_(std::move(domain)), folder_(std::move(folder)), filePath_(folder_ / (domain_ + ".json")) {
  if (!isValidDomain(domain_)) {
    throw FoundationError("\u201C" + domain_ + "\u201D is not a valid defaults domain name");
  }
}

std::optional<std::filesystem::path> FileUserDefaults::defaultsFolder() {
  const auto configHome = configHomeDirectory();
  if (!configHome) return std::nullopt;
  return *configHome / "norvo-defaults";
}

bool FileUserDefaults::isValidDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 255 || domain.front() == '.') return false;
  for (const char c : domain) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

bool FileUserDefaults::isCorrupt() const { return !loadDocument(filePath_).has_value(); }

std::optional<PropertyValue> FileUserDefaults::objectForKey(std::string_view key) const {
  const nlohmann::json document = loadDocumentOrEmpty(filePath_);
  const auto entry = document.find(key);
  if (entry == document.end()) return std::nullopt;
  return propertyValueFromJson(*entry);
}

std::map<std::string, PropertyValue> FileUserDefaults::dictionaryRepresentation() const {
  std::map<std::string, PropertyValue> out;
  const nlohmann::json document = loadDocumentOrEmpty(filePath_);
  for (const auto& [key, entry] : document.items()) {
    if (auto value = propertyValueFromJson(entry)) out.emplace(key, std::move(*value));
  }
  return out;
}

template <typename Change>
void FileUserDefaults::modify(Change change) {
  createFolder(folder_);
  const ExclusiveFileLock lock(folder_ / ("." + domain_ + ".lock"));
  // Every writer of the domain holds the lock while its temporary exists: any seen now is a
  // killed writer's.
  removeStaleTemporarySiblings(filePath_);
  std::optional<nlohmann::json> document = loadDocument(filePath_);
  if (!document) {
    const std::filesystem::path aside = filePath_.string() + ".corrupt";
    if (std::rename(filePath_.c_str(), aside.c_str()) != 0) {
      throw FoundationError::fromErrno("Could not move the unreadable defaults file aside", filePath_, errno);
    }
    document = nlohmann::json::object();
  }
  if (!change(*document)) return;
  // Compact: indentation would grow with the square of a deep entry's nesting. Text that is not
  // UTF-8 is stored with U+FFFD in place of the bad bytes rather than refused.
  const std::string text = writeCompactJson(*document) + "\n";
  // A file past the read cap would read back as empty and be moved aside by the next change,
  // every setting with it; such a change is refused instead.
  if (text.size() > kMaxDefaultsFileBytes) {
    throw FoundationError::fromErrno("Could not write the defaults file", filePath_, EFBIG);
  }
  writeFileAtomically(filePath_, text, 0600);
}

void FileUserDefaults::setObject(std::string_view key, PropertyValue value) {
  modify([&](nlohmann::json& document) {
    document[std::string(key)] = propertyValueToJson(value);
    return true;
  });
}

void FileUserDefaults::removeObject(std::string_view key) {
  modify([&](nlohmann::json& document) { return document.erase(std::string(key)) > 0; });
}

}  // namespace platform::macos
