#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace matter {

// The stack's error value: a 32-bit code (0 is success) and the source location where it arose.
// Only the code crosses to callers outside the stack; the location is for log lines.
// A plain value; safe to copy between threads.
class Error {
 public:
  // Success, located nowhere.
  constexpr Error() = default;
  // The error `code` raised at `where` (defaults to the caller's location).
  constexpr explicit Error(uint32_t code, std::source_location where = std::source_location::current())
      : code_(code), file_(where.file_name()), line_(static_cast<int>(where.line())) {}

  constexpr uint32_t code() const { return code_; }
  constexpr bool ok() const { return code_ == 0; }
  // Source file and line where the error arose ("" and 0 for success).
  constexpr const char* file() const { return file_; }
  constexpr int line() const { return line_; }
  // Readable text, e.g. "Error 0x00000003: Incorrect state"; "Success" for success.
  std::string text() const;

  // Errors compare by code only: where they arose does not change what they mean.
  friend constexpr bool operator==(const Error& a, const Error& b) { return a.code_ == b.code_; }

 private:
  uint32_t code_ = 0;
  const char* file_ = "";
  int line_ = 0;
};

// The core codes this stack raises. Each factory records the caller's location.
namespace errors {
inline constexpr uint32_t kIncorrectState = 0x03;
inline constexpr uint32_t kNoMemory = 0x0B;
inline constexpr uint32_t kBufferTooSmall = 0x19;
inline constexpr uint32_t kDuplicateEntry = 0x1A;
inline constexpr uint32_t kUninitialized = 0x1C;
inline constexpr uint32_t kNotImplemented = 0x2D;
inline constexpr uint32_t kInvalidArgument = 0x2F;
inline constexpr uint32_t kTimeout = 0x32;
inline constexpr uint32_t kCaCertificateNotFound = 0x4A;
inline constexpr uint32_t kUnsupportedCertFormat = 0x50;
inline constexpr uint32_t kCertificateNotTrusted = 0x57;
inline constexpr uint32_t kInvalidTime = 0x86;
inline constexpr uint32_t kRequestNotProcessable = 0x92;
inline constexpr uint32_t kPersistedStorageFailed = 0x9F;
inline constexpr uint32_t kPersistedStorageValueNotFound = 0xA0;
inline constexpr uint32_t kAccessDenied = 0xA5;
inline constexpr uint32_t kInternal = 0xAC;
inline constexpr uint32_t kOpenFileFailed = 0xAD;
inline constexpr uint32_t kReadFileFailed = 0xAE;
inline constexpr uint32_t kNotConnected = 0x31;
inline constexpr uint32_t kNotFound = 0xD8;
inline constexpr uint32_t kBusy = 0xDB;
inline constexpr uint32_t kAddressNotFound = 0x110;
}  // namespace errors

// The text the stack gives a code (without the "Error 0x..." prefix): its description, an
// interaction-model status (0x500 + status) by its name ("UnsupportedWrite"), else "Unknown error".
const char* describeErrorCode(uint32_t code);

}  // namespace matter
