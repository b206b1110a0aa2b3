#pragma once
// The secure channel's status report codes; the message and its codec are the one all
// protocols share.
//
// Plain values and functions; safe from any thread.

#include <cstdint>

#include "platform/matter/messaging/StatusReport.h"
#include "platform/matter/network/ip/MessageHeader.h"

namespace matter::ip {

using messaging::decodeStatusReport;
using messaging::encodeStatusReport;
using messaging::kGeneralFailure;
using messaging::kGeneralSuccess;
using messaging::StatusReport;

inline constexpr uint8_t kStatusReportOpcode = 0x40;
inline constexpr uint16_t kSessionEstablishmentSuccess = 0;
inline constexpr uint16_t kNoSharedTrustRoots = 1;
inline constexpr uint16_t kInvalidParameter = 2;
inline constexpr uint16_t kCloseSession = 3;

}  // namespace matter::ip
