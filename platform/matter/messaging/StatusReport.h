#pragma once
// The status report message that ends or refuses an exchange in every protocol that uses one
// (secure channel, BDX): a general code, the protocol it speaks for (vendor id in the high half)
// and that protocol's own code, little-endian, 8 bytes. Protocol-specific data may follow.
//
// Plain values and functions; safe from any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::messaging {

inline constexpr uint16_t kGeneralSuccess = 0;
inline constexpr uint16_t kGeneralFailure = 1;

struct StatusReport {
  uint16_t generalCode = kGeneralSuccess;
  uint32_t protocolId = 0;
  uint16_t protocolCode = 0;

  // A general success whose protocol code is 0 (the success code of the protocols that use it).
  bool success() const { return generalCode == kGeneralSuccess && protocolCode == 0; }
};

std::vector<uint8_t> encodeStatusReport(const StatusReport& report);
// kInvalidArgument when shorter than 8 bytes; bytes after the report are left to the caller.
Error decodeStatusReport(std::span<const uint8_t> payload, StatusReport& report);

}  // namespace matter::messaging
