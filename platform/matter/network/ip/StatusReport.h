#pragma once
// The secure-channel status report that ends a session exchange: a general code, the protocol
// it speaks for and that protocol's own code.
//
// Plain values and functions; safe from any thread.

#include <cstdint>
#include <span>

#include "platform/matter/network/ip/MessageHeader.h"

namespace matter::ip {

inline constexpr uint8_t kStatusReportOpcode = 0x40;
inline constexpr uint16_t kGeneralSuccess = 0;
inline constexpr uint16_t kGeneralFailure = 1;
inline constexpr uint16_t kSessionEstablishmentSuccess = 0;
inline constexpr uint16_t kInvalidParameter = 2;
inline constexpr uint16_t kCloseSession = 3;

struct StatusReport {
  uint16_t generalCode = kGeneralSuccess;
  uint32_t protocolId = kSecureChannelProtocol;  // vendor id in the high half
  uint16_t protocolCode = kSessionEstablishmentSuccess;

  bool success() const { return generalCode == kGeneralSuccess && protocolCode == kSessionEstablishmentSuccess; }
};

Bytes encodeStatusReport(const StatusReport& report);
// kInvalidMessage when shorter than 8 bytes (trailing data is ignored).
Error decodeStatusReport(std::span<const uint8_t> payload, StatusReport& report);

}  // namespace matter::ip
