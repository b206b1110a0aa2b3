/*
 * Decodes and encodes tag-length-value elements. On the reading side readHeader() does the bounds
 * checks: elementLength() runs it over an element and its nested contents, and next() publishes an
 * element only after that, so readTag() and the getters index bytes without checks of their own.
 * The reader enters a container by saving its position on a stack and narrowing its region to the
 * container's members. The writer's puts go through putElement(), which checks the tag and the
 * room before it appends; endContainer() instead spends a byte that startContainer() reserved.
 */
#include "platform/matter/core/Tlv.h"

#include <bit>
#include <cstring>

namespace matter::tlv {
namespace {

constexpr uint8_t kEndOfContainer = 0x18;
// Tag bytes by tag form, the top three bits of the control byte. 0x35 >> 5 is 1, so one tag byte
// follows, and the low five bits, 0x15, make it a structure.
constexpr size_t kTagLengths[8] = {0, 1, 2, 4, 2, 4, 6, 8};

// Control-byte element types.
constexpr uint8_t kSigned1 = 0x00;
// In the integer and string types the low two bits are the power of two of a width, so the writer
// adds widthCode() to a group's first type: kUnsigned1 + 1 is a two-byte unsigned integer.
constexpr uint8_t kUnsigned1 = 0x04;
constexpr uint8_t kFalse = 0x08;
constexpr uint8_t kTrue = 0x09;
constexpr uint8_t kFloat32 = 0x0A;
constexpr uint8_t kFloat64 = 0x0B;
constexpr uint8_t kUtf8Length1 = 0x0C;
constexpr uint8_t kBytesLength1 = 0x10;
constexpr uint8_t kNullType = 0x14;
constexpr uint8_t kStructureType = 0x15;
constexpr uint8_t kArrayType = 0x16;
constexpr uint8_t kListType = 0x17;

bool isContainer(uint8_t type) { return type >= kStructureType && type <= kListType; }

// Callers pass a width of at most 8. Each byte is widened before the shift, since shifting an int
// by 32 or more is undefined. The bytes 34 12 give 0x1234.
uint64_t readLittleEndian(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Bits above `width` bytes are dropped, so the caller must pick a width that holds the value or,
// for signed values, its sign.
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One element's header read from `rest`, which starts at its control byte.
struct Header {
  uint8_t control = 0;
  uint8_t type = 0;
  size_t headerLength = 0;  // control byte, tag and (for strings) the length field
  size_t valueLength = 0;   // not for containers
};

// False when the header or the value runs past `rest` or the type is reserved.
bool readHeader(std::span<const uint8_t> rest, Header& header) {
  if (rest.empty()) return false;
  header.control = rest[0];
  header.type = rest[0] & 0x1F;
  // Three bits give 0 to 7, so the index stays inside the eight-entry table.
  const size_t tagLength = kTagLengths[rest[0] >> 5];
  // The lengths are compared by subtracting from what is left, which is known to be large enough,
  // so no sum can wrap.
  if (rest.size() - 1 < tagLength) return false;
  header.headerLength = 1 + tagLength;
  const uint8_t type = header.type;
  // Covers signed and unsigned integers alike: type 0x06 has low bits 2, hence a four-byte value.
  if (type <= 0x07) {
    header.valueLength = size_t{1} << (type & 0x03);
  } else if (type == kFalse || type == kTrue || type == kNullType || isContainer(type) || type == kEndOfContainer) {
    header.valueLength = 0;
  } else if (type == kFloat32) {
    header.valueLength = 4;
  } else if (type == kFloat64) {
    header.valueLength = 8;
  } else if (type >= kUtf8Length1 && type <= 0x13) {
    // For strings the low bits give the width of the length field, not of the value itself.
    const size_t width = size_t{1} << (type & 0x03);
    if (rest.size() - header.headerLength < width) return false;
    const uint64_t length = readLittleEndian(rest.data() + header.headerLength, width);
    header.headerLength += width;
    // Compared as 64 bits before the narrowing cast, so a huge length is refused rather than cut
    // down to a small one.
    if (length > rest.size() - header.headerLength) return false;
    header.valueLength = static_cast<size_t>(length);
  } else {
    return false;
  }
  // Strings have passed this already; it catches fixed-width values, such as type 0x05 with one
  // byte left where two are needed.
  return header.valueLength <= rest.size() - header.headerLength;
}

// `element` must have passed readHeader(), which proves that the tag bytes are there.
Tag readTag(std::span<const uint8_t> element) {
  const uint8_t form = element[0] >> 5;
  const uint8_t* bytes = element.data() + 1;
  switch (form) {
    case 1: return contextTag(bytes[0]);
    case 2: return commonProfileTag(static_cast<uint32_t>(readLittleEndian(bytes, 2)));
    case 3: return commonProfileTag(static_cast<uint32_t>(readLittleEndian(bytes, 4)));
    case 4: return implicitProfileTag(static_cast<uint32_t>(readLittleEndian(bytes, 2)));
    case 5: return implicitProfileTag(static_cast<uint32_t>(readLittleEndian(bytes, 4)));
    // Both forms start with two bytes of vendor and two of profile; the number then takes 2 or 4
    // bytes, which makes the 6 and 8 of kTagLengths.
    case 6:
    case 7:
      return profileTag(static_cast<uint16_t>(readLittleEndian(bytes, 2)), static_cast<uint16_t>(readLittleEndian(bytes + 2, 2)),
                        static_cast<uint32_t>(readLittleEndian(bytes + 4, form == 6 ? 2 : 4)));
    default: return anonymousTag();
  }
}

// The tests run in ascending order and what is left becomes kList, so the caller must have ruled
// out reserved types and the end marker first, as next() does.
ElementType publicType(uint8_t type) {
  if (type <= 0x03) return ElementType::kSignedInteger;
  if (type <= 0x07) return ElementType::kUnsignedInteger;
  if (type == kFalse || type == kTrue) return ElementType::kBoolean;
  if (type == kFloat32 || type == kFloat64) return ElementType::kFloatingPoint;
  if (type >= kUtf8Length1 && type <= 0x0F) return ElementType::kUTF8String;
  if (type >= kBytesLength1 && type <= 0x13) return ElementType::kByteString;
  if (type == kNullType) return ElementType::kNull;
  if (type == kStructureType) return ElementType::kStructure;
  if (type == kArrayType) return ElementType::kArray;
  return ElementType::kList;
}

// The control byte's tag-form bits and the tag bytes for `tag`; false when it cannot be encoded.
bool encodeTag(Tag tag, uint8_t& formBits, std::vector<uint8_t>& bytes) {
  // The shortest form is chosen: common profile tag 0x1234 becomes form 2 with bytes 34 12, while
  // 0x10000 needs form 3 with bytes 00 00 01 00.
  const bool wide = tag.number > 0xFFFF;
  switch (tag.form) {
    case TagForm::kAnonymous:
      formBits = 0;
      // An anonymous tag has no bytes to carry a number, so a nonzero one is refused instead of
      // being lost.
      return tag.number == 0;
    case TagForm::kContext:
      formBits = 1;
      if (tag.number > 0xFF) return false;
      bytes.push_back(static_cast<uint8_t>(tag.number));
      return true;
    case TagForm::kCommonProfile:
    case TagForm::kImplicitProfile:
      formBits = static_cast<uint8_t>((tag.form == TagForm::kCommonProfile ? 2 : 4) + (wide ? 1 : 0));
      appendLittleEndian(bytes, tag.number, wide ? 4 : 2);
      return true;
    case TagForm::kFullyQualified:
      formBits = wide ? 7 : 6;
      appendLittleEndian(bytes, tag.vendorId, 2);
      appendLittleEndian(bytes, tag.profileNumber, 2);
      appendLittleEndian(bytes, tag.number, wide ? 4 : 2);
      return true;
  }
  return false;
}

// Returns the power of two of the smallest width, so the width is 1 << code: 300 gives code 1, two
// bytes. It serves for unsigned values and for string lengths.
size_t widthCode(uint64_t magnitude) {
  if (magnitude <= 0xFF) return 0;
  if (magnitude <= 0xFFFF) return 1;
  if (magnitude <= 0xFFFFFFFF) return 2;
  return 3;
}

}  // namespace

// Walks nested containers with a depth counter instead of recursion, so deep input does not use up
// the call stack. For 15 24 01 05 18 the offset goes 1, 4, 5 and the depth 1, 1, 0, giving length
// 5. `length` is untouched on failure.
Error elementLength(std::span<const uint8_t> encoding, size_t& length) {
  size_t offset = 0;
  size_t depth = 0;
  do {
    Header header;
    // When the input ends inside an open container the remainder is empty and readHeader() fails,
    // which is how a missing end marker is found.
    if (!readHeader(encoding.subspan(offset), header)) return Error(kInvalidTlvElement);
    if (header.type == kEndOfContainer) {
      // An end marker must carry no tag and must close a container opened in this walk.
      if (depth == 0 || (header.control & 0xE0) != 0) return Error(kInvalidTlvElement);
      --depth;
    } else if (isContainer(header.type)) {
      ++depth;
    }
    // A container's valueLength is 0, so this moves to its first member, not past it.
    offset += header.headerLength + header.valueLength;
  } while (depth > 0);
  length = offset;
  return Error();
}

// Reader -----------------------------------------------------------------------------------------

void TLVReader::init(std::span<const uint8_t> encoding) {
  region_ = encoding;
  offset_ = 0;
  element_ = {};
  value_ = {};
  type_ = ElementType::kNotSpecified;
  tag_ = {};
  levels_.clear();
}

Error TLVReader::next() {
  // Cleared before any check, so after an error or the end no stale element is current and the
  // getters refuse. offset_ moves only on success, so calling again repeats the same error.
  element_ = {};
  value_ = {};
  type_ = ElementType::kNotSpecified;
  tag_ = {};
  if (offset_ >= region_.size()) return Error(kEndOfTlv);
  const auto rest = region_.subspan(offset_);
  Header header;
  size_t length = 0;
  if (!readHeader(rest, header) || header.type == kEndOfContainer) return Error(kInvalidTlvElement);
  if (Error e = elementLength(rest, length); !e.ok()) return e;
  element_ = rest.first(length);
  // A container's value leaves out the end marker, so the region that enterContainer() walks holds
  // members alone. For 15 24 01 05 18 it is 24 01 05.
  value_ = isContainer(header.type) ? element_.subspan(header.headerLength, length - header.headerLength - 1)
                                    : element_.subspan(header.headerLength, header.valueLength);
  type_ = publicType(header.type);
  tag_ = readTag(element_);
  offset_ += length;
  return Error();
}

// On a mismatch the reader has already moved: the unexpected element stays current and can be
// inspected, and another call looks at the one after it.
Error TLVReader::next(ElementType type, Tag tag) {
  if (Error e = next(); !e.ok()) return e;
  if (type_ != type || tag_ != tag) return Error(kUnexpectedTlvElement);
  return Error();
}

// Gives any integer element as 64 bits, leaving the range check against the caller's type to
// get(). When `negative` is set, `magnitude` is a two's-complement pattern.
Error TLVReader::readInteger(uint64_t& magnitude, bool& negative) const {
  if (type_ != ElementType::kSignedInteger && type_ != ElementType::kUnsignedInteger) {
    return Error(kUnexpectedTlvElement);
  }
  const size_t width = value_.size();
  magnitude = readLittleEndian(value_.data(), width);
  negative = false;
  // A one-byte 0xFE has its top bit set, so the upper 56 bits are filled and the result is -2.
  // Eight-byte values are left out because they need no extension and a shift by 64 is undefined.
  if (type_ == ElementType::kSignedInteger && width < 8 && (magnitude >> (8 * width - 1)) != 0) {
    magnitude |= ~uint64_t{0} << (8 * width);  // sign-extend
  }
  if (type_ == ElementType::kSignedInteger) negative = static_cast<int64_t>(magnitude) < 0;
  return Error();
}

Error TLVReader::get(bool& out) const {
  if (type_ != ElementType::kBoolean) return Error(kUnexpectedTlvElement);
  // The value lies in the element type itself, so the tag-form bits are masked off before
  // comparing.
  out = (element_[0] & 0x1F) == kTrue;
  return Error();
}

Error TLVReader::get(double& out) const {
  if (type_ != ElementType::kFloatingPoint) return Error(kUnexpectedTlvElement);
  if (value_.size() == 4) {
    // bit_cast needs equal sizes, hence the narrowing to 32 bits; the float then widens to double
    // without loss.
    out = std::bit_cast<float>(static_cast<uint32_t>(readLittleEndian(value_.data(), 4)));
  } else {
    out = std::bit_cast<double>(readLittleEndian(value_.data(), 8));
  }
  return Error();
}

Error TLVReader::getBytes(std::span<const uint8_t>& out) const {
  if (type_ != ElementType::kByteString) return Error(kUnexpectedTlvElement);
  out = value_;
  return Error();
}

Error TLVReader::getString(std::string_view& out) const {
  if (type_ != ElementType::kUTF8String) return Error(kUnexpectedTlvElement);
  out = std::string_view(reinterpret_cast<const char*>(value_.data()), value_.size());
  return Error();
}

Error TLVReader::enterContainer() {
  if (type_ != ElementType::kStructure && type_ != ElementType::kArray && type_ != ElementType::kList) {
    return Error(kUnexpectedTlvElement);
  }
  // offset_ already points past the container, so after exitContainer() the following next()
  // continues with its next sibling.
  levels_.push_back({region_, offset_, element_, value_, type_, tag_});
  region_ = value_;
  offset_ = 0;
  element_ = {};
  value_ = {};
  type_ = ElementType::kNotSpecified;
  tag_ = {};
  return Error();
}

Error TLVReader::exitContainer() {
  if (levels_.empty()) return Error(errors::kIncorrectState);
  // Copied out, because pop_back() destroys the stack entry.
  const Level level = levels_.back();
  levels_.pop_back();
  region_ = level.region;
  offset_ = level.offset;
  element_ = level.element;
  type_ = level.type;
  tag_ = level.tag;
  value_ = level.value;  // the container is current again: enterContainer() would step into it afresh
  return Error();
}

// `out` must not be the buffer that the reader walks, as it is cleared before the element is
// copied.
Error copyElementWithAnonymousTag(const TLVReader& reader, std::vector<uint8_t>& out) {
  out.clear();
  auto element = reader.element();
  if (element.empty()) return Error(errors::kIncorrectState);
  const size_t tagLength = kTagLengths[element[0] >> 5];
  out.reserve(element.size() - tagLength);
  // Zero tag-form bits mean anonymous, and the old tag bytes are skipped: 24 01 05 becomes 04 05.
  out.push_back(element[0] & 0x1F);
  out.insert(out.end(), element.begin() + 1 + static_cast<ptrdiff_t>(tagLength), element.end());
  return Error();
}

// Writer -----------------------------------------------------------------------------------------

Error TLVWriter::putElement(Tag tag, uint8_t type, std::span<const uint8_t> value) {
  // Lists and the top level accept tagged and anonymous elements alike.
  if (!open_.empty()) {
    const bool anonymous = tag.form == TagForm::kAnonymous;
    if (open_.back() == ElementType::kArray && !anonymous) return Error(kInvalidTlvTag);
    if (open_.back() == ElementType::kStructure && anonymous) return Error(kInvalidTlvTag);
  }
  uint8_t formBits = 0;
  std::vector<uint8_t> tagBytes;
  if (!encodeTag(tag, formBits, tagBytes)) return Error(kInvalidTlvTag);
  // bytes_ never exceeds maxLength_, so the subtraction cannot wrap. Nothing has been appended
  // yet, which is what lets a refused put leave the encoding as it was.
  if (1 + tagBytes.size() + value.size() > maxLength_ - bytes_.size()) return Error(errors::kBufferTooSmall);
  bytes_.push_back(static_cast<uint8_t>(formBits << 5 | type));
  bytes_.insert(bytes_.end(), tagBytes.begin(), tagBytes.end());
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return Error();
}

Error TLVWriter::putUnsigned(Tag tag, uint64_t value) {
  const size_t code = widthCode(value);
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, value, size_t{1} << code);
  return putElement(tag, static_cast<uint8_t>(kUnsigned1 + code), bytes);
}

Error TLVWriter::putSigned(Tag tag, int64_t value) {
  // The signed range decides the width, not widthCode(): 200 takes two bytes, because a single
  // 0xC8 would read back as -56.
  size_t code = 3;
  if (value >= INT8_MIN && value <= INT8_MAX) code = 0;
  else if (value >= INT16_MIN && value <= INT16_MAX) code = 1;
  else if (value >= INT32_MIN && value <= INT32_MAX) code = 2;
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, static_cast<uint64_t>(value), size_t{1} << code);
  return putElement(tag, static_cast<uint8_t>(kSigned1 + code), bytes);
}

Error TLVWriter::putBoolean(Tag tag, bool value) { return putElement(tag, value ? kTrue : kFalse, {}); }

Error TLVWriter::putFloat(Tag tag, float value) {
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, std::bit_cast<uint32_t>(value), 4);
  return putElement(tag, kFloat32, bytes);
}

Error TLVWriter::putDouble(Tag tag, double value) {
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, std::bit_cast<uint64_t>(value), 8);
  return putElement(tag, kFloat64, bytes);
}

// The length field is placed in front of the text inside the value, so putElement() can append
// both without knowing about strings.
Error TLVWriter::putString(Tag tag, std::string_view value) {
  const auto* data = reinterpret_cast<const uint8_t*>(value.data());
  const size_t code = widthCode(value.size());
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, value.size(), size_t{1} << code);
  bytes.insert(bytes.end(), data, data + value.size());
  return putElement(tag, static_cast<uint8_t>(kUtf8Length1 + code), bytes);
}

Error TLVWriter::putBytes(Tag tag, std::span<const uint8_t> value) {
  const size_t code = widthCode(value.size());
  std::vector<uint8_t> bytes;
  appendLittleEndian(bytes, value.size(), size_t{1} << code);
  bytes.insert(bytes.end(), value.begin(), value.end());
  return putElement(tag, static_cast<uint8_t>(kBytesLength1 + code), bytes);
}

Error TLVWriter::putNull(Tag tag) { return putElement(tag, kNullType, {}); }

Error TLVWriter::startContainer(Tag tag, ElementType type) {
  uint8_t control = 0;
  switch (type) {
    case ElementType::kStructure: control = kStructureType; break;
    case ElementType::kArray: control = kArrayType; break;
    case ElementType::kList: control = kListType; break;
    default: return Error(kUnexpectedTlvElement);
  }
  // Room for the end marker is kept, so a started container can always be closed.
  if (maxLength_ - bytes_.size() < 1) return Error(errors::kBufferTooSmall);
  // The limit drops by one for each open container. With a limit of 2 an anonymous structure just
  // fits: one byte is reserved, the control byte takes the other.
  --maxLength_;
  if (Error e = putElement(tag, control, {}); !e.ok()) {
    ++maxLength_;
    return e;
  }
  open_.push_back(type);
  return Error();
}

// Gives the reserved byte back and uses it at once, so no room check is needed here.
Error TLVWriter::endContainer() {
  if (open_.empty()) return Error(errors::kIncorrectState);
  open_.pop_back();
  ++maxLength_;
  bytes_.push_back(kEndOfContainer);
  return Error();
}

Error TLVWriter::copyElement(Tag tag, std::span<const uint8_t> element) {
  size_t length = 0;
  if (Error e = elementLength(element, length); !e.ok()) return e;
  // Exactly one element is accepted; bytes after it would otherwise slip in as further members.
  if (length != element.size()) return Error(kInvalidTlvElement);
  const size_t tagLength = kTagLengths[element[0] >> 5];
  // A string's length field and a container's members and end marker travel along as value bytes,
  // so open_ does not change.
  return putElement(tag, element[0] & 0x1F, element.subspan(1 + tagLength));
}

Error TLVWriter::finalize(std::vector<uint8_t>& out) {
  if (!open_.empty()) return Error(errors::kIncorrectState);
  out = std::move(bytes_);
  // A moved-from vector has unspecified contents; clearing it leaves the writer empty and usable
  // again, with maxLength_ back at its starting value.
  bytes_.clear();
  return Error();
}

}  // namespace matter::tlv
