#include "platform/matter/core/Tlv.h"

namespace matter::tlv {
namespace {

constexpr uint8_t kEndOfContainer = 0x18;
constexpr size_t kTagLengths[8] = {0, 1, 2, 4, 2, 4, 6, 8};

bool isContainer(uint8_t type) { return type >= 0x15 && type <= 0x17; }

// Sets `length` to the size of a non-container value (after control byte and tag); false when
// the type is reserved or the value runs past `rest`.
bool valueLength(uint8_t type, std::span<const uint8_t> rest, size_t& length) {
  auto readLength = [&](size_t width) {
    if (rest.size() < width) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{rest[i]} << (8 * i);
    if (value > rest.size() - width) return false;
    length = width + static_cast<size_t>(value);
    return true;
  };
  if (type <= 0x07) {
    length = size_t{1} << (type & 0x03);
  } else if (type == 0x08 || type == 0x09 || type == 0x14) {
    length = 0;
  } else if (type == 0x0A) {
    length = 4;
  } else if (type == 0x0B) {
    length = 8;
  } else if (type >= 0x0C && type <= 0x13) {
    return readLength(size_t{1} << (type & 0x03));
  } else {
    return false;
  }
  return length <= rest.size();
}

}  // namespace

Error elementLength(std::span<const uint8_t> encoding, size_t& length) {
  size_t offset = 0;
  int depth = 0;
  do {
    if (offset >= encoding.size()) return Error(kInvalidTlvElement);
    const uint8_t control = encoding[offset];
    const uint8_t type = control & 0x1F;
    if (type == kEndOfContainer) {
      if (depth == 0 || (control & 0xE0) != 0) return Error(kInvalidTlvElement);
      --depth;
      ++offset;
      continue;
    }
    const size_t tagLength = kTagLengths[control >> 5];
    if (encoding.size() - offset - 1 < tagLength) return Error(kInvalidTlvElement);
    offset += 1 + tagLength;
    if (isContainer(type)) {
      ++depth;
      continue;
    }
    size_t value = 0;
    if (!valueLength(type, encoding.subspan(offset), value)) return Error(kInvalidTlvElement);
    offset += value;
  } while (depth > 0);
  length = offset;
  return Error();
}

void TLVReader::init(std::span<const uint8_t> encoding) {
  encoding_ = encoding;
  offset_ = 0;
  element_ = {};
}

Error TLVReader::next() {
  offset_ += element_.size();
  element_ = {};
  if (offset_ >= encoding_.size()) return Error(kEndOfTlv);
  size_t length = 0;
  if (Error e = elementLength(encoding_.subspan(offset_), length); !e.ok()) return e;
  element_ = encoding_.subspan(offset_, length);
  return Error();
}

Error copyElementWithAnonymousTag(const TLVReader& reader, std::vector<uint8_t>& out) {
  out.clear();
  auto element = reader.element();
  if (element.empty()) return Error(errors::kIncorrectState);
  const size_t tagLength = kTagLengths[element[0] >> 5];
  out.reserve(element.size() - tagLength);
  out.push_back(element[0] & 0x1F);
  out.insert(out.end(), element.begin() + 1 + static_cast<ptrdiff_t>(tagLength), element.end());
  return Error();
}

}  // namespace matter::tlv
