#pragma once
// Matter TLV: a reader and a writer for the tag-length-value encoding that devices, certificates
// and interactions use. Every element type (signed and unsigned integers, booleans, floats,
// UTF-8 and byte strings, null, structures, arrays and lists) and every tag form (anonymous,
// context, common profile, implicit profile, fully qualified) is supported. Input is never read
// past its end: a truncated or over-long element is refused with kInvalidTlvElement.

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::tlv {

// A truncated element, a reserved element type, or an end of container where none is open.
inline constexpr uint32_t kInvalidTlvElement = 0x25;
// Raised by TLVReader::next() after the last element of the current container (or input).
inline constexpr uint32_t kEndOfTlv = 0x21;
// The current element is not of the type (or tag) the caller asked for.
inline constexpr uint32_t kUnexpectedTlvElement = 0x24;
// A tag that cannot be encoded, or one that the enclosing container does not allow.
inline constexpr uint32_t kInvalidTlvTag = 0x26;
// An integer that does not fit the caller's type.
inline constexpr uint32_t kInvalidIntegerValue = 0x27;

enum class ElementType : uint8_t {
  kNotSpecified,  // no current element
  kSignedInteger,
  kUnsignedInteger,
  kBoolean,
  kFloatingPoint,
  kUTF8String,
  kByteString,
  kNull,
  kStructure,
  kArray,
  kList,
};

enum class TagForm : uint8_t { kAnonymous, kContext, kCommonProfile, kImplicitProfile, kFullyQualified };

// An element's tag. Plain value.
struct Tag {
  TagForm form = TagForm::kAnonymous;
  uint16_t vendorId = 0;       // fully qualified tags only
  uint16_t profileNumber = 0;  // fully qualified tags only
  uint32_t number = 0;         // context tags: 0..255

  friend constexpr bool operator==(const Tag&, const Tag&) = default;
};

constexpr Tag anonymousTag() { return {}; }
constexpr Tag contextTag(uint8_t number) { return {TagForm::kContext, 0, 0, number}; }
constexpr Tag commonProfileTag(uint32_t number) { return {TagForm::kCommonProfile, 0, 0, number}; }
constexpr Tag implicitProfileTag(uint32_t number) { return {TagForm::kImplicitProfile, 0, 0, number}; }
constexpr Tag profileTag(uint16_t vendorId, uint16_t profileNumber, uint32_t number) {
  return {TagForm::kFullyQualified, vendorId, profileNumber, number};
}

// Walks a TLV encoding one container level at a time. Does not own the bytes, which must outlive
// it; values it returns (strings, byte strings) point into them. Not synchronised.
class TLVReader {
 public:
  // Positions the reader before the first top-level element of `encoding`.
  void init(std::span<const uint8_t> encoding);
  // Moves to the next element of the current container (a container is stepped over whole, after
  // its contents were checked): success, kEndOfTlv after the last one, or kInvalidTlvElement.
  Error next();
  // next(), then kUnexpectedTlvElement unless the element has `type` and `tag`.
  Error next(ElementType type, Tag tag);

  // The current element (kNotSpecified and the anonymous tag before the first next()).
  ElementType getType() const { return type_; }
  Tag getTag() const { return tag_; }
  // The current element's whole encoding (control byte, tag, length, value, and for a container
  // its contents and end); empty before the first next() or after the end.
  std::span<const uint8_t> element() const { return element_; }

  // The current element's value. kUnexpectedTlvElement when it has another type; integers that
  // do not fit T give kInvalidIntegerValue. Signed and unsigned elements convert both ways.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Error get(T& out) const;
  Error get(bool& out) const;
  Error get(double& out) const;  // a float or a double element
  Error getBytes(std::span<const uint8_t>& out) const;
  Error getString(std::string_view& out) const;

  // Steps into the current structure, array or list: next() then walks its members, ending with
  // kEndOfTlv. kUnexpectedTlvElement when the current element is not a container.
  Error enterContainer();
  // Leaves the innermost entered container, whatever of it was read; the container becomes the
  // current element again. kIncorrectState when none is entered.
  Error exitContainer();
  // The type of the innermost entered container (kNotSpecified at the top level).
  ElementType containerType() const { return levels_.empty() ? ElementType::kNotSpecified : levels_.back().type; }

 private:
  struct Level {
    std::span<const uint8_t> region;
    size_t offset;
    std::span<const uint8_t> element;
    std::span<const uint8_t> value;
    ElementType type;
    Tag tag;
  };
  Error readInteger(uint64_t& magnitude, bool& negative) const;

  std::span<const uint8_t> region_;  // the current container's members (or the whole input)
  size_t offset_ = 0;                // where the element after the current one starts
  std::span<const uint8_t> element_;
  std::span<const uint8_t> value_;   // the value bytes (strings: without their length field)
  ElementType type_ = ElementType::kNotSpecified;
  Tag tag_;
  std::vector<Level> levels_;
};

// Builds a TLV encoding. Each put refuses, leaving the encoding as it was, a tag the enclosing
// container does not allow (array members are anonymous, structure members are not) and output
// beyond the writer's limit (kBufferTooSmall). Not synchronised.
class TLVWriter {
 public:
  explicit TLVWriter(size_t maxLength = std::numeric_limits<size_t>::max()) : maxLength_(maxLength) {}

  // Integers take the smallest width that holds them.
  Error putUnsigned(Tag tag, uint64_t value);
  Error putSigned(Tag tag, int64_t value);
  Error putBoolean(Tag tag, bool value);
  Error putFloat(Tag tag, float value);
  Error putDouble(Tag tag, double value);
  Error putString(Tag tag, std::string_view value);
  Error putBytes(Tag tag, std::span<const uint8_t> value);
  Error putNull(Tag tag);
  // Opens a structure, array or list (kUnexpectedTlvElement for another type); members follow
  // until endContainer().
  Error startContainer(Tag tag, ElementType type);
  // Closes the innermost open container; kIncorrectState when none is open.
  Error endContainer();
  // Appends one complete element (as TLVReader::element() gives it) under `tag` instead of its own.
  Error copyElement(Tag tag, std::span<const uint8_t> element);

  // Moves the encoding out; kIncorrectState (and nothing moved) while a container is open.
  Error finalize(std::vector<uint8_t>& out);
  size_t length() const { return bytes_.size(); }

 private:
  Error putElement(Tag tag, uint8_t type, std::span<const uint8_t> value);

  size_t maxLength_;
  std::vector<uint8_t> bytes_;
  std::vector<ElementType> open_;
};

// The length of the element that starts `encoding` (containers with their contents), or
// kInvalidTlvElement.
Error elementLength(std::span<const uint8_t> encoding, size_t& length);

// Replaces `out` by the reader's current element re-encoded under the anonymous tag. On failure
// (no current element, a malformed one) `out` is left empty.
Error copyElementWithAnonymousTag(const TLVReader& reader, std::vector<uint8_t>& out);

template <std::integral T>
  requires(!std::same_as<T, bool>)
Error TLVReader::get(T& out) const {
  uint64_t magnitude = 0;
  bool negative = false;
  if (Error e = readInteger(magnitude, negative); !e.ok()) return e;
  if (negative) {
    // magnitude is the two's-complement bit pattern of a negative int64.
    const auto value = static_cast<int64_t>(magnitude);
    if constexpr (std::is_unsigned_v<T>) {
      return Error(kInvalidIntegerValue);
    } else {
      if (value < std::numeric_limits<T>::min()) return Error(kInvalidIntegerValue);
      out = static_cast<T>(value);
      return Error();
    }
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Error(kInvalidIntegerValue);
  out = static_cast<T>(magnitude);
  return Error();
}

}  // namespace matter::tlv
