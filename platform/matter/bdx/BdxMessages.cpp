#include "platform/matter/bdx/BdxMessages.h"

#include <cstdio>

namespace matter::bdx {
namespace {

constexpr uint8_t kDefiniteLength = 0x01;
constexpr uint8_t kStartOffset = 0x02;
constexpr uint8_t kWideRange = 0x10;
constexpr uint64_t kNarrowLimit = 0xFFFFFFFFu;

void put(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Reads integers from the front of a payload; `ok` turns false at the first short read.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t take(size_t width) {
    // offset_ never passes the end, so this subtraction cannot wrap. A short read leaves offset_
    // in place and a later, smaller read may still succeed, so ok_ must stay false once it is
    // cleared.
    if (bytes_.size() - offset_ < width) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    // The cast comes before the shift because an int cannot be shifted by up to 56 bits.
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes_[offset_ + i]) << (8 * i);
    offset_ += width;
    return value;
  }
  std::span<const uint8_t> takeBytes(size_t count) {
    if (bytes_.size() - offset_ < count) {
      ok_ = false;
      return {};
    }
    auto out = bytes_.subspan(offset_, count);
    offset_ += count;
    return out;
  }
  std::span<const uint8_t> rest() const { return bytes_.subspan(offset_); }
  bool ok() const { return ok_; }
  bool done() const { return ok_ && offset_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
  bool ok_ = true;
};

Error result(bool ok) { return ok ? Error() : Error(errors::kInvalidArgument); }

}  // namespace

Bytes encode(const TransferInit& init) {
  // One flag covers both fields, so a single large value widens the two. With startOffset 16 and
  // maxLength 0x100000000, range becomes 0x13 and each field takes 8 bytes.
  const bool wide = init.startOffset > kNarrowLimit || init.maxLength > kNarrowLimit;
  const size_t width = wide ? 8 : 4;
  uint8_t range = wide ? kWideRange : 0;
  if (init.startOffset != 0) range |= kStartOffset;
  if (init.maxLength != 0) range |= kDefiniteLength;
  Bytes out{init.transferControl, range};
  put(out, init.maxBlockSize, 2);
  if (init.startOffset != 0) put(out, init.startOffset, width);
  if (init.maxLength != 0) put(out, init.maxLength, width);
  put(out, init.fileDesignator.size(), 2);
  out.insert(out.end(), init.fileDesignator.begin(), init.fileDesignator.end());
  out.insert(out.end(), init.metadata.begin(), init.metadata.end());
  return out;
}

Error decode(std::span<const uint8_t> payload, TransferInit& init) {
  Cursor in(payload);
  // Filled locally and moved out at the end, so a failed decode leaves the caller's init as it
  // was.
  TransferInit decoded;
  decoded.transferControl = static_cast<uint8_t>(in.take(1));
  const uint8_t range = static_cast<uint8_t>(in.take(1));
  const size_t width = (range & kWideRange) != 0 ? 8 : 4;
  decoded.maxBlockSize = static_cast<uint16_t>(in.take(2));
  if ((range & kStartOffset) != 0) decoded.startOffset = in.take(width);
  if ((range & kDefiniteLength) != 0) decoded.maxLength = in.take(width);
  const size_t designatorLength = in.take(2);
  auto designator = in.takeBytes(designatorLength);
  decoded.fileDesignator.assign(designator.begin(), designator.end());
  if (!in.ok()) return result(false);
  // Metadata has no length field: whatever follows the designator belongs to it, so trailing bytes
  // are not an error here.
  decoded.metadata.assign(in.rest().begin(), in.rest().end());
  init = std::move(decoded);
  return Error();
}

Bytes encode(const TransferAccept& accept) {
  const bool wide = accept.length > kNarrowLimit;
  uint8_t range = wide ? kWideRange : 0;
  // A zero length is expressed by leaving the field out. A length of 1000 gives range 0x01 and the
  // bytes E8 03 00 00.
  if (accept.length != 0) range |= kDefiniteLength;
  Bytes out{accept.transferControl, range};
  put(out, accept.maxBlockSize, 2);
  if (accept.length != 0) put(out, accept.length, wide ? 8 : 4);
  out.insert(out.end(), accept.metadata.begin(), accept.metadata.end());
  return out;
}

Error decode(std::span<const uint8_t> payload, TransferAccept& accept) {
  Cursor in(payload);
  TransferAccept decoded;
  decoded.transferControl = static_cast<uint8_t>(in.take(1));
  const uint8_t range = static_cast<uint8_t>(in.take(1));
  decoded.maxBlockSize = static_cast<uint16_t>(in.take(2));
  if ((range & kDefiniteLength) != 0) decoded.length = in.take((range & kWideRange) != 0 ? 8 : 4);
  if (!in.ok()) return result(false);
  decoded.metadata.assign(in.rest().begin(), in.rest().end());
  accept = std::move(decoded);
  return Error();
}

Bytes encode(const Block& block) {
  Bytes out = encodeCounter(block.counter);
  out.insert(out.end(), block.data.begin(), block.data.end());
  return out;
}

Error decode(std::span<const uint8_t> payload, Block& block) {
  Cursor in(payload);
  block.counter = static_cast<uint32_t>(in.take(4));
  if (!in.ok()) return result(false);
  block.data.assign(in.rest().begin(), in.rest().end());
  return Error();
}

Bytes encodeCounter(uint32_t counter) {
  Bytes out;
  put(out, counter, 4);
  return out;
}

Error decodeCounter(std::span<const uint8_t> payload, uint32_t& counter) {
  Cursor in(payload);
  counter = static_cast<uint32_t>(in.take(4));
  // done() also demands that nothing is left, so only a payload of exactly 4 bytes passes.
  return result(in.done());
}

Bytes encode(const BlockQueryWithSkip& query) {
  Bytes out = encodeCounter(query.counter);
  put(out, query.bytesToSkip, 8);
  return out;
}

Error decode(std::span<const uint8_t> payload, BlockQueryWithSkip& query) {
  Cursor in(payload);
  query.counter = static_cast<uint32_t>(in.take(4));
  query.bytesToSkip = in.take(8);
  return result(in.done());
}

Bytes encodeStatusReport(uint16_t bdxStatus) {
  return messaging::encodeStatusReport({messaging::kGeneralFailure, 2, bdxStatus});
}

Error makeURI(uint64_t nodeId, const std::string& fileDesignator, size_t capacity, std::string& uri) {
  if (fileDesignator.empty()) return Error(errors::kInvalidArgument);
  // 16 digits and the terminator.
  char node[17];
  std::snprintf(node, sizeof node, "%016llX", static_cast<unsigned long long>(nodeId));
  std::string made = std::string("bdx://") + node + "/" + fileDesignator;
  // The result carries a fixed 23 characters before the designator: a 5-character designator makes
  // 28 and needs a capacity of 29. uri is written only after this check.
  if (made.size() + 1 > capacity) return Error(errors::kBufferTooSmall);
  uri = std::move(made);
  return Error();
}

Error parseURI(const std::string& uri, uint64_t& nodeId, std::string& fileDesignator) {
  constexpr std::string_view kScheme = "bdx://";
  // The shortest URI has 24 characters: scheme, 16 digits, slash and one designator character. The
  // size test comes first because the slash test indexes position 22.
  if (uri.size() < kScheme.size() + 18 || uri.compare(0, kScheme.size(), kScheme) != 0 ||
      uri[kScheme.size() + 16] != '/') {
    return Error(errors::kInvalidArgument);
  }
  uint64_t value = 0;
  for (size_t i = 0; i < 16; ++i) {
    const char c = uri[kScheme.size() + i];
    // Lower-case digits give -1 and are rejected, matching what makeURI writes.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return Error(errors::kInvalidArgument);
    // Sixteen hexadecimal digits fill 64 bits exactly, so this cannot overflow.
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  nodeId = value;
  fileDesignator = uri.substr(kScheme.size() + 17);
  return Error();
}

}  // namespace matter::bdx
