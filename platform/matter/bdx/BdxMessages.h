#pragma once

// The messages of the bulk data exchange (BDX) protocol as they travel in one message payload:
// transfer init and accept, block queries, blocks and their acknowledgements, and the status
// report that ends a transfer with a BDX status code. Little-endian integers throughout; offsets
// and lengths take 8 bytes when the wide-range flag is set, else 4.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/messaging/StatusReport.h"

namespace matter::bdx {

using Bytes = std::vector<uint8_t>;

// Message types on the BDX channel. The status report belongs to the secure-channel protocol;
// it travels on the same channel with its own type number.
enum class MessageType : uint8_t {
  kSendInit = 0x01,
  kSendAccept = 0x02,
  kReceiveInit = 0x04,
  kReceiveAccept = 0x05,
  kBlockQuery = 0x10,
  kBlock = 0x11,
  kBlockEOF = 0x12,
  kBlockAck = 0x13,
  kBlockAckEOF = 0x14,
  kBlockQueryWithSkip = 0x15,
  kStatusReport = 0x40,
};

// Transfer control flags (the low four bits carry the protocol version).
inline constexpr uint8_t kSenderDrive = 0x10;
inline constexpr uint8_t kReceiverDrive = 0x20;
inline constexpr uint8_t kAsync = 0x40;
inline constexpr uint8_t kProtocolVersion = 1;  // the highest this side speaks
inline constexpr uint8_t kVersionMask = 0x0F;

// BDX status codes.
enum StatusCode : uint16_t {
  kLengthTooLarge = 0x12,
  kBadMessageContents = 0x16,
  kBadBlockCounter = 0x17,
  kUnexpectedMessage = 0x18,
  kResponderBusy = 0x19,
  kTransferMethodNotSupported = 0x50,
  kFileDesignatorUnknown = 0x51,
  kStatusUnknown = 0x5F,
};

// A receive or send init.
struct TransferInit {
  uint8_t transferControl = kReceiverDrive | kProtocolVersion;
  uint16_t maxBlockSize = 0;
  uint64_t startOffset = 0;
  uint64_t maxLength = 0;  // 0: the rest of the file
  std::string fileDesignator;
  Bytes metadata;
};

// A receive or send accept.
struct TransferAccept {
  uint8_t transferControl = kReceiverDrive | kProtocolVersion;
  uint16_t maxBlockSize = 0;
  uint64_t length = 0;  // 0: not defined
  Bytes metadata;
};

// A block or the last block.
struct Block {
  uint32_t counter = 0;
  Bytes data;
};

// A block query with skip (the plain query and the acknowledgements carry only the counter).
struct BlockQueryWithSkip {
  uint32_t counter = 0;
  uint64_t bytesToSkip = 0;
};

using messaging::decodeStatusReport;
using messaging::StatusReport;

// Encoders never fail; decoders give kInvalidArgument for a payload that is short, has bytes
// left over where none may follow, or a designator longer than 0xFFFF.
Bytes encode(const TransferInit& init);
Error decode(std::span<const uint8_t> payload, TransferInit& init);
Bytes encode(const TransferAccept& accept);
Error decode(std::span<const uint8_t> payload, TransferAccept& accept);
Bytes encode(const Block& block);
Error decode(std::span<const uint8_t> payload, Block& block);
Bytes encodeCounter(uint32_t counter);
Error decodeCounter(std::span<const uint8_t> payload, uint32_t& counter);
Bytes encode(const BlockQueryWithSkip& query);
Error decode(std::span<const uint8_t> payload, BlockQueryWithSkip& query);
// The status report of a BDX status code: general code 1 (failure), protocol id 2 (BDX).
Bytes encodeStatusReport(uint16_t bdxStatus);

// "bdx://" then the node id as 16 upper-case hexadecimal digits, "/" and the designator.
// kInvalidArgument for an empty designator; kBufferTooSmall when the URI would not fit
// `capacity` characters and its terminator.
Error makeURI(uint64_t nodeId, const std::string& fileDesignator, size_t capacity, std::string& uri);
// The node id and designator of a BDX URI; kInvalidArgument for anything else.
Error parseURI(const std::string& uri, uint64_t& nodeId, std::string& fileDesignator);

}  // namespace matter::bdx
