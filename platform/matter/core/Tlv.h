#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::tlv {

// Raised when a TLV encoding is truncated or uses a reserved element type.
inline constexpr uint32_t kInvalidTlvElement = 0x25;
// Raised by TLVReader::next() after the last element.
inline constexpr uint32_t kEndOfTlv = 0x21;

// Walks the top-level elements of a Matter TLV encoding (containers are stepped over whole).
// Does not own the bytes. Not synchronised.
class TLVReader {
 public:
  // Positions the reader before the first element of `encoding`.
  void init(std::span<const uint8_t> encoding);
  // Moves to the next element: success, kEndOfTlv after the last one, or kInvalidTlvElement.
  Error next();
  // The current element's whole encoding (control byte, tag, length and value); empty before the
  // first next() or after the end.
  std::span<const uint8_t> element() const { return element_; }

 private:
  std::span<const uint8_t> encoding_;
  size_t offset_ = 0;
  std::span<const uint8_t> element_;
};

// The length of the element that starts `encoding` (containers with their contents), or
// kInvalidTlvElement.
Error elementLength(std::span<const uint8_t> encoding, size_t& length);

// Replaces `out` by the reader's current element re-encoded under the anonymous tag. On failure
// (no current element, a malformed one) `out` is left empty.
Error copyElementWithAnonymousTag(const TLVReader& reader, std::vector<uint8_t>& out);

}  // namespace matter::tlv
