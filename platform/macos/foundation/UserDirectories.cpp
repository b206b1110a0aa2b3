/*
 * Works out the user's base folders from the environment, with the password database as the last
 * source for the home folder. The three XDG lookups share one helper, so they give nothing only
 * when their variable is unusable and no home is found. Paths are computed, not checked: a
 * returned folder may not exist yet.
 */
#include "platform/macos/foundation/UserDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform::macos {

namespace {

// The XDG rules ignore relative values, so a stray "XDG_CACHE_HOME=cache" cannot scatter files
// into whatever the working directory happens to be.
std::optional<std::filesystem::path> xdgDirectory(const char* variable,
                                                  const std::filesystem::path& underHome) {
  // An empty value fails the slash test too, so it counts as unset.
  if (const char* value = std::getenv(variable); value && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const auto home = homeDirectory();
  if (!home) return std::nullopt;
  return *home / underHome;
}

}  // namespace

std::optional<std::filesystem::path> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit; the fixed size is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives result 0 with `found` null, so both are tested. pw_dir points
  // into `buffer`, so the path must be copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> configHomeDirectory() {
  return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> cacheHomeDirectory() {
  return xdgDirectory("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> dataHomeDirectory() {
  return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

}  // namespace platform::macos
