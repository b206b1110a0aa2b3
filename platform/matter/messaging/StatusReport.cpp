/*
 * Converts status reports to and from their 8-byte form by shifting single bytes, so the host's
 * byte order does not matter.
 */
#include "platform/matter/messaging/StatusReport.h"

namespace matter::messaging {

std::vector<uint8_t> encodeStatusReport(const StatusReport& report) {
  return {static_cast<uint8_t>(report.generalCode), static_cast<uint8_t>(report.generalCode >> 8),
          static_cast<uint8_t>(report.protocolId), static_cast<uint8_t>(report.protocolId >> 8),
          static_cast<uint8_t>(report.protocolId >> 16), static_cast<uint8_t>(report.protocolId >> 24),
          static_cast<uint8_t>(report.protocolCode), static_cast<uint8_t>(report.protocolCode >> 8)};
}

Error decodeStatusReport(std::span<const uint8_t> payload, StatusReport& report) {
  if (payload.size() < 8) return Error(errors::kInvalidArgument);
  report.generalCode = static_cast<uint16_t>(payload[0] | payload[1] << 8);
  // Bytes are widened before shifting because a high byte of 0x80 or more would overflow a signed
  // int. Bytes 02 00 F1 FF give 0xFFF10002.
  report.protocolId = uint32_t{payload[2]} | uint32_t{payload[3]} << 8 | uint32_t{payload[4]} << 16 |
                      uint32_t{payload[5]} << 24;
  report.protocolCode = static_cast<uint16_t>(payload[6] | payload[7] << 8);
  return Error();
}

}  // namespace matter::messaging
