#pragma once
// The one error type of the Foundation stand-in: what a file-system, user-defaults or pipe
// operation throws when the operating system refuses it. Its text reads like the platform's
// localized description and names the path involved.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::macos {

class FoundationError : public std::runtime_error {
 public:
  // `description` is the whole user-facing text; `code` the operating system's reason, if any.
  FoundationError(std::string description, std::error_code code = {})
      : std::runtime_error(std::move(description)), code_(code) {}

  // "<what> “<path>”: <reason>", e.g. "Could not create the folder “/x/Caches”: Permission denied".
  static FoundationError fromErrno(std::string_view what, const std::filesystem::path& path, int error);

  std::string localizedDescription() const { return what(); }
  std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

inline FoundationError FoundationError::fromErrno(std::string_view what,
                                                  const std::filesystem::path& path, int error) {
  const std::error_code code(error, std::generic_category());
  return FoundationError(std::string(what) + " \u201C" + path.string() + "\u201D: " + code.message(),
                         code);
}

}  // namespace platform::macos
