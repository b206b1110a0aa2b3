/*
 * Turns error codes into readable text. Error::text() puts the hexadecimal code in front of the
 * description that describeErrorCode() looks up, so both give the same wording for a code.
 */
#include "platform/matter/core/Error.h"

#include <cstdio>

namespace matter {

// Returns string literals, so the pointer stays valid for the whole program and must not be freed.
// A code added to the errors namespace also needs a case here, or it is reported as "Unknown
// error".
const char* describeErrorCode(uint32_t code) {
  switch (code) {
    case 0: return "Success";
    case errors::kIncorrectState: return "Incorrect state";
    case errors::kNoMemory: return "No memory";
    case errors::kBufferTooSmall: return "Buffer too small";
    case errors::kDuplicateEntry: return "Duplicate entry";
    case errors::kUninitialized: return "Uninitialized";
    case errors::kNotImplemented: return "Not Implemented";
    case errors::kInvalidArgument: return "Invalid argument";
    case errors::kTimeout: return "Timeout";
    case errors::kCaCertificateNotFound: return "CA certificate not found";
    case errors::kUnsupportedCertFormat: return "Unsupported certificate format";
    case errors::kCertificateNotTrusted: return "Certificate not trusted";
    case errors::kInvalidTime: return "Valid time value is not available";
    case errors::kRequestNotProcessable: return "Request cannot be processed or fulfilled";
    case errors::kPersistedStorageFailed: return "Persisted storage failed";
    case errors::kPersistedStorageValueNotFound: return "Value not found in the persisted storage";
    case errors::kAccessDenied: return "Access denied";
    case errors::kInternal: return "Internal error";
    case errors::kOpenFileFailed: return "Open file failed";
    case errors::kReadFileFailed: return "Read from file failed";
    case errors::kNotConnected: return "Not connected";
    case errors::kNotFound: return "Not Found";
    case errors::kBusy: return "Busy";
    case errors::kAddressNotFound: return "Address not found";
    default: return "Unknown error";
  }
}

std::string Error::text() const {
  if (ok()) return "Success";
  // The prefix takes 18 characters and the longest description 40, so 59 bytes with the terminator
  // fit. A much longer description would be cut off by snprintf rather than overrun the buffer.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "Error 0x%08X: %s", code_, describeErrorCode(code_));
  return buffer;
}

}  // namespace matter
