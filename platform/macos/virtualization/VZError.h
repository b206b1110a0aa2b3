#pragma once
// The error the Virtualization stand-in throws or reports: a code and the user-facing text that
// the platform would give as the error's localized description (what()).

#include <stdexcept>
#include <string>

namespace platform::macos {

class VZError : public std::runtime_error {
 public:
  enum class Code { invalidConfiguration, fileOpenFailed, startFailed, guestStopped, internal };

  VZError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

  Code code() const { return code_; }
  const char* localizedDescription() const { return what(); }

 private:
  Code code_;
};

}  // namespace platform::macos
