#pragma once
// Where the user's files live on Linux, following the XDG base-directory rules: the stand-ins for
// the platform's preferences, Caches and Application Support folders. Each call reads the
// environment afresh. Safe for concurrent use.

#include <filesystem>
#include <optional>

namespace platform::macos {

// $HOME, else the password database's home of the current user; nullopt when neither is known.
std::optional<std::filesystem::path> homeDirectory();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; nullopt without a home.
std::optional<std::filesystem::path> configHomeDirectory();

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; nullopt without a home.
std::optional<std::filesystem::path> cacheHomeDirectory();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; nullopt without a home.
std::optional<std::filesystem::path> dataHomeDirectory();

}  // namespace platform::macos
