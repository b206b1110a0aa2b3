#pragma once
// The privacy of a secure session's messages: AES-128-CCM with a 16-byte tag over the payload,
// the clear packet header as additional data, and a nonce of the security flags, the message
// counter and the sender's node id.
//
// Plain functions; safe from any thread.

#include <array>
#include <cstdint>
#include <span>

#include "platform/matter/network/ip/MessageHeader.h"

namespace matter::ip {

using SessionKey = std::array<uint8_t, 16>;
inline constexpr size_t kMessageTagLength = 16;

// Encrypts `payload` in place and appends the tag. kInternal when OpenSSL fails.
Error encryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, Bytes& payload);
// Checks the tag at the end of `sealed` and writes the clear payload to `payload`.
// kInvalidMessage for a short message or a tag that does not match (wrong key, altered bytes).
Error decryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, std::span<const uint8_t> sealed, Bytes& payload);

}  // namespace matter::ip
