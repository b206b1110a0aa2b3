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

// AES-128-CCM with a 13-byte `nonce` and additional data `aad`: encrypts `data` in place and
// appends the tag; kInternal when OpenSSL fails (or the nonce is not 13 bytes).
Error encryptWithNonce(const SessionKey& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad, Bytes& data);
// Checks the tag at the end of `sealed` and writes the clear bytes to `clear`; kInvalidMessage
// when the input is shorter than a tag or the tag does not match.
Error decryptWithNonce(const SessionKey& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                       std::span<const uint8_t> sealed, Bytes& clear);

// Encrypts `payload` in place and appends the tag. kInternal when OpenSSL fails.
Error encryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, Bytes& payload);
// Checks the tag at the end of `sealed` and writes the clear payload to `payload`.
// kInvalidMessage for a short message or a tag that does not match (wrong key, altered bytes).
Error decryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, std::span<const uint8_t> sealed, Bytes& payload);

}  // namespace matter::ip
