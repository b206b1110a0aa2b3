#pragma once
// Stand-in for the platform's application bundle: a folder with the resources in Resources/ and
// an information file, Info.json, of plain JSON values ("CFBundleIdentifier",
// "CFBundleShortVersionString", ...). The main bundle is the folder named by NORVO_BUNDLE_DIR,
// else the folder of the running program (as on the platform, where a bare program's main bundle
// is its own folder); the build writes a default Info.json beside the host programs.
//
// Thread safety: a Bundle is immutable after construction; safe for concurrent use.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/macos/foundation/PropertyValue.h"

namespace platform::macos {

class Bundle {
 public:
  // The bundle at `root`; reads its information file once, now. A missing or unreadable file
  // gives an empty information dictionary.
  explicit Bundle(std::filesystem::path root);

  // The main bundle, built on first use from the environment of that moment.
  static const Bundle& main();

  const std::filesystem::path& bundlePath() const { return root_; }
  // <bundle>/Resources
  std::filesystem::path resourcePath() const { return root_ / "Resources"; }

  // <bundle>/Resources/<name>.<extension> (just <name> when `extension` is empty) when something
  // exists there; nullopt otherwise, and for a name or extension that is empty, ".", ".." or
  // contains '/', so a resource can never lie outside the folder.
  std::optional<std::filesystem::path> urlForResource(std::string_view name,
                                                      std::string_view extension = {}) const;

  // "CFBundleIdentifier" when it is a string; nullopt otherwise.
  std::optional<std::string> bundleIdentifier() const;

  // The information file's value for `key`; nullopt when absent or not a plain value.
  std::optional<PropertyValue> objectForInfoDictionaryKey(std::string_view key) const;

 private:
  std::filesystem::path root_;
  std::map<std::string, PropertyValue, std::less<>> info_;
};

// The identifier the build gives the application ("com.norvo.vesk" unless configured otherwise).
std::string_view defaultBundleIdentifier();

// The main bundle's identifier when it is a usable reverse-DNS name (letters, digits, '.', '-',
// not starting with '.'), else defaultBundleIdentifier(). Names the log subsystem, the user
// defaults domain and the VM queue.
std::string mainBundleIdentifier();

}  // namespace platform::macos
