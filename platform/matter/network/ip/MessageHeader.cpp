/*
 * Turns the two message headers into little-endian bytes and back. Encoding derives the presence
 * flags from which optional fields are set, so flags and fields cannot disagree. Decoding reads
 * the flags first and lets them decide which fields follow. A bounds-checking reader remembers the
 * first overrun, so a decoder can read straight through and test once at the end; the caller's
 * header and length are written only after that test.
 */
#include "platform/matter/network/ip/MessageHeader.h"

namespace matter::ip {
namespace {

constexpr uint8_t kVersionMask = 0xF0;
constexpr uint8_t kSourcePresent = 0x04;
constexpr uint8_t kDestinationMask = 0x03;
constexpr uint8_t kDestinationNode = 0x01;
constexpr uint8_t kDestinationGroup = 0x02;
constexpr uint8_t kMessageExtensions = 0x20;  // in the security flags
constexpr uint8_t kVendorPresent = 0x10;      // in the exchange flags
constexpr uint8_t kSecuredExtensions = 0x08;  // in the exchange flags

// Writes the low `width` bytes, lowest first: 0x1234 with width 2 becomes 34 12.
void putLittleEndian(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads fixed-width little-endian fields from a span, remembering whether one ran past its end.
class FieldReader {
 public:
  explicit FieldReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t take(size_t width) {
    // offset_ never exceeds the size, so the subtraction cannot wrap. After one overrun the reader
    // stays failed, and later reads return 0 even if they would fit.
    if (!ok_ || bytes_.size() - offset_ < width) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes_[offset_ + i]} << (8 * i);
    offset_ += width;
    return value;
  }
  void skip(size_t count) {
    if (!ok_ || bytes_.size() - offset_ < count) {
      ok_ = false;
      return;
    }
    offset_ += count;
  }
  bool ok() const { return ok_; }
  size_t offset() const { return offset_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
  bool ok_ = true;
};

}  // namespace

void encodePacketHeader(const PacketHeader& header, Bytes& out) {
  uint8_t flags = 0;
  if (header.sourceNodeId) flags |= kSourcePresent;
  // The two destination forms share one 2-bit field, so a node id wins when both are set; the
  // writes at the end must make the same choice.
  if (header.destinationNodeId) flags |= kDestinationNode;
  else if (header.destinationGroupId) flags |= kDestinationGroup;
  out.push_back(flags);
  putLittleEndian(out, header.sessionId, 2);
  // The extensions bit is cleared because no extension block is written; left set, a decoder would
  // take the next bytes for its length.
  out.push_back(static_cast<uint8_t>(header.securityFlags & ~kMessageExtensions));
  putLittleEndian(out, header.messageCounter, 4);
  if (header.sourceNodeId) putLittleEndian(out, *header.sourceNodeId, 8);
  if (header.destinationNodeId) putLittleEndian(out, *header.destinationNodeId, 8);
  else if (header.destinationGroupId) putLittleEndian(out, *header.destinationGroupId, 2);
}

Error decodePacketHeader(std::span<const uint8_t> datagram, PacketHeader& header, size_t& length) {
  FieldReader in(datagram);
  const auto flags = static_cast<uint8_t>(in.take(1));
  // An empty datagram reads as flags 0 and passes here; the final ok() check refuses it.
  // Destination value 3 is neither node nor group.
  if ((flags & kVersionMask) != 0 || (flags & kDestinationMask) == kDestinationMask) return Error(kInvalidMessage);
  PacketHeader decoded;
  decoded.sessionId = static_cast<uint16_t>(in.take(2));
  decoded.securityFlags = static_cast<uint8_t>(in.take(1));
  decoded.messageCounter = static_cast<uint32_t>(in.take(4));
  if (flags & kSourcePresent) decoded.sourceNodeId = in.take(8);
  if ((flags & kDestinationMask) == kDestinationNode) decoded.destinationNodeId = in.take(8);
  if ((flags & kDestinationMask) == kDestinationGroup) decoded.destinationGroupId = static_cast<uint16_t>(in.take(2));
  // The block starts with its own 2-byte length: 05 00 passes over seven bytes in all. If the
  // length is cut off, take() returns 0 and the reader stays failed.
  if (decoded.securityFlags & kMessageExtensions) in.skip(in.take(2));
  if (!in.ok()) return Error(kInvalidMessage);
  header = decoded;
  length = in.offset();
  return Error();
}

void encodePayloadHeader(const PayloadHeader& header, Bytes& out) {
  // Only these two bits come from the caller. The acknowledgement and vendor bits follow their
  // optional fields, so a decoded header can be encoded again without stale flags.
  uint8_t flags = header.exchangeFlags & (kExchangeInitiator | kExchangeReliable);
  if (header.ackCounter) flags |= kExchangeAck;
  if (header.protocolVendorId) flags |= kVendorPresent;
  out.push_back(flags);
  out.push_back(header.opcode);
  putLittleEndian(out, header.exchangeId, 2);
  if (header.protocolVendorId) putLittleEndian(out, *header.protocolVendorId, 2);
  putLittleEndian(out, header.protocolId, 2);
  if (header.ackCounter) putLittleEndian(out, *header.ackCounter, 4);
}

Error decodePayloadHeader(std::span<const uint8_t> payload, PayloadHeader& header, size_t& length) {
  FieldReader in(payload);
  PayloadHeader decoded;
  const auto flags = static_cast<uint8_t>(in.take(1));
  decoded.exchangeFlags = flags;
  decoded.opcode = static_cast<uint8_t>(in.take(1));
  decoded.exchangeId = static_cast<uint16_t>(in.take(2));
  // The vendor id comes before the protocol id, so the shortest header is 6 bytes and a vendor id
  // moves the protocol id from offset 4 to 6.
  if (flags & kVendorPresent) decoded.protocolVendorId = static_cast<uint16_t>(in.take(2));
  decoded.protocolId = static_cast<uint16_t>(in.take(2));
  if (flags & kExchangeAck) decoded.ackCounter = static_cast<uint32_t>(in.take(4));
  if (flags & kSecuredExtensions) in.skip(in.take(2));
  if (!in.ok()) return Error(kInvalidMessage);
  header = decoded;
  length = in.offset();
  return Error();
}

}  // namespace matter::ip
