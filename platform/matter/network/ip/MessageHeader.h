#pragma once
// The Matter message format on UDP: the packet header that travels in clear (flags, session id,
// security flags, message counter, node ids), and the payload header that a secure session
// encrypts (exchange flags, opcode, exchange id, protocol, acknowledged counter). Decoding never
// reads past its input: a short, unknown-version or malformed header is refused with
// kInvalidMessage.
//
// Plain values and functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::ip {

using Bytes = std::vector<uint8_t>;

// A datagram or header that cannot be decoded.
inline constexpr uint32_t kInvalidMessage = 0x2C;

// The protocols this stack speaks.
inline constexpr uint16_t kSecureChannelProtocol = 0x0000;
inline constexpr uint16_t kInteractionModelProtocol = 0x0001;

// The clear part of every message.
struct PacketHeader {
  uint16_t sessionId = 0;  // 0: the unsecured session
  uint8_t securityFlags = 0;
  uint32_t messageCounter = 0;
  std::optional<uint64_t> sourceNodeId;
  std::optional<uint64_t> destinationNodeId;
  std::optional<uint16_t> destinationGroupId;

  // Session type 1 (group), or the privacy / control flags, which this stack does not speak.
  bool isGroupOrControl() const { return (securityFlags & 0xC3) != 0; }
};

// Exchange flags of the payload header.
inline constexpr uint8_t kExchangeInitiator = 0x01;
inline constexpr uint8_t kExchangeAck = 0x02;
inline constexpr uint8_t kExchangeReliable = 0x04;

// The first part of the (decrypted) payload.
struct PayloadHeader {
  uint8_t exchangeFlags = 0;
  uint8_t opcode = 0;
  uint16_t exchangeId = 0;
  uint16_t protocolId = 0;
  std::optional<uint16_t> protocolVendorId;  // absent: the common vendor
  std::optional<uint32_t> ackCounter;

  bool initiator() const { return exchangeFlags & kExchangeInitiator; }
  bool needsAck() const { return exchangeFlags & kExchangeReliable; }
};

// Appends the encoding of `header` to `out` (the message extensions are never written).
void encodePacketHeader(const PacketHeader& header, Bytes& out);
// Decodes the packet header at the start of `datagram` and sets `length` to its size (message
// extensions included and skipped). kInvalidMessage for a short or unknown-version header.
Error decodePacketHeader(std::span<const uint8_t> datagram, PacketHeader& header, size_t& length);

// Appends the encoding of `header` to `out` (no secured extensions).
void encodePayloadHeader(const PayloadHeader& header, Bytes& out);
// Decodes the payload header at the start of `payload`; `length` is its size (secured extensions
// included and skipped). kInvalidMessage when short.
Error decodePayloadHeader(std::span<const uint8_t> payload, PayloadHeader& header, size_t& length);

}  // namespace matter::ip
