/*
 * Loads a bundle's information file into a map at construction and answers lookups from it.
 * Resource lookups go to the disk on each call instead, so they notice files added later. The main
 * bundle is created once from the environment or the program's location, and its identifier gives
 * way to the build's default when it is absent or malformed.
 */
#include "platform/macos/foundation/Bundle.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/macos/foundation/AtomicFile.h"
#include "platform/macos/foundation/PropertyValueJson.h"

#ifndef NORVO_DEFAULT_BUNDLE_IDENTIFIER
#error "the build defines NORVO_DEFAULT_BUNDLE_IDENTIFIER"
#endif

namespace platform::macos {

namespace {

// 1 MiB (1048576 bytes); a larger file counts as unreadable and leaves the dictionary empty.
constexpr size_t kMaxInfoFileBytes = 1 << 20;

// A NUL is refused because system calls would cut the path there. Names such as ".hidden" or
// "a..b" pass.
bool isSinglePathComponent(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
         part.find('\0') == std::string_view::npos;
}

// Accepts "com.example.app"; refuses ".app", "my_app" and "com/app". The emptiness test must come
// before front().
bool isUsableIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.') return false;
  for (const char c : identifier) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::filesystem::path mainBundleFolder() {
  // A variable set to an empty string counts as unset.
  if (const char* folder = std::getenv("NORVO_BUNDLE_DIR"); folder && *folder) {
    return std::filesystem::path(folder);
  }
  std::error_code error;
  // Gives the program's real location whatever the current folder is; that folder serves only when
  // the link cannot be read.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : program.parent_path();
}

}  // namespace

Bundle::Bundle(std::filesystem::path root) : root_(std::move(root)) {
  const auto text = readFileUpTo(root_ / "Info.json", kMaxInfoFileBytes);
  if (!text) return;
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed JSON parses to a discarded value, which is not an object
  // either.
  if (!document.is_object()) return;
  for (const auto& [key, entry] : document.items()) {
    // An entry that does not convert is skipped; the others are kept.
    if (auto value = propertyValueFromJson(entry)) info_.emplace(key, std::move(*value));
  }
}

const Bundle& Bundle::main() {
  // Initialised once, even with concurrent first calls; later changes to the environment have no
  // effect.
  static const Bundle bundle(mainBundleFolder());
  return bundle;
}

std::optional<std::filesystem::path> Bundle::urlForResource(std::string_view name,
                                                            std::string_view extension) const {
  if (!isSinglePathComponent(name)) return std::nullopt;
  std::string fileName(name);
  if (!extension.empty()) {
    if (!isSinglePathComponent(extension)) return std::nullopt;
    fileName += '.';
    fileName += extension;
  }
  std::filesystem::path path = resourcePath() / fileName;
  std::error_code error;
  // A failed check counts as absent, while a folder of that name counts as present.
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
  // Moves out of the local copy, so the dictionary keeps its string.
  if (std::string* text = value ? std::get_if<std::string>(&*value) : nullptr) return std::move(*text);
  return std::nullopt;
}

std::optional<PropertyValue> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  const auto found = info_.find(key);
  if (found == info_.end()) return std::nullopt;
  return found->second;
}

std::string_view defaultBundleIdentifier() { return NORVO_DEFAULT_BUNDLE_IDENTIFIER; }

std::string mainBundleIdentifier() {
  const auto identifier = Bundle::main().bundleIdentifier();
  if (identifier && isUsableIdentifier(*identifier)) return *identifier;
  return std::string(defaultBundleIdentifier());
}

}  // namespace platform::macos
