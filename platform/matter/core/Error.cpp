#include "platform/matter/core/Error.h"

#include <cstdio>

namespace matter {

namespace {

// The interaction-model status `status` by its name, or null for a status without one.
const char* interactionStatusName(uint8_t status) {
  switch (status) {
    case 0x01: return "Failure";
    case 0x7D: return "InvalidSubscription";
    case 0x7E: return "UnsupportedAccess";
    case 0x7F: return "UnsupportedEndpoint";
    case 0x80: return "InvalidAction";
    case 0x81: return "UnsupportedCommand";
    case 0x85: return "InvalidCommand";
    case 0x86: return "UnsupportedAttribute";
    case 0x87: return "ConstraintError";
    case 0x88: return "UnsupportedWrite";
    case 0x89: return "ResourceExhausted";
    case 0x8B: return "NotFound";
    case 0x8C: return "UnreportableAttribute";
    case 0x8D: return "InvalidDataType";
    case 0x8F: return "UnsupportedRead";
    case 0x92: return "DataVersionMismatch";
    case 0x94: return "Timeout";
    case 0x9C: return "Busy";
    case 0x9D: return "AccessRestricted";
    case 0xC3: return "UnsupportedCluster";
    case 0xC5: return "NoUpstreamSubscription";
    case 0xC6: return "NeedsTimedInteraction";
    case 0xC7: return "UnsupportedEvent";
    case 0xC8: return "PathsExhausted";
    case 0xC9: return "TimedRequestMismatch";
    case 0xCA: return "FailsafeRequired";
    case 0xCB: return "InvalidInState";
    case 0xCC: return "NoCommandResponse";
    case 0xCF: return "DynamicConstraintError";
    case 0xD0: return "AlreadyExists";
    case 0xD1: return "InvalidTransportType";
    default: return nullptr;
  }
}

}  // namespace

const char* describeErrorCode(uint32_t code) {
  // A device's interaction-model status travels as base + status (see StatusIB).
  constexpr uint32_t kInteractionStatusBase = 0x500;
  if (code > kInteractionStatusBase && code <= kInteractionStatusBase + 0xFF) {
    const char* name = interactionStatusName(static_cast<uint8_t>(code - kInteractionStatusBase));
    if (name != nullptr) return name;
  }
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
