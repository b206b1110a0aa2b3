/*
 * Encodes command fields as one anonymous TLV structure and looks up single members of such a
 * structure by context tag, each lookup parsing from the start.
 */
#include "platform/matter/network/ip/CommandFields.h"

#include "platform/matter/core/Tlv.h"

namespace matter::ip {
namespace {

// Positions `r` on the member `tag` of the structure; false when there is none.
bool findMember(tlv::TLVReader& r, std::span<const uint8_t> structure, uint8_t tag) {
  // A malformed structure gives false just as a missing member does. With a duplicated tag the
  // first one wins.
  r.init(structure);
  if (!r.next(tlv::ElementType::kStructure, tlv::anonymousTag()).ok() || !r.enterContainer().ok()) return false;
  while (r.next().ok()) {
    if (r.getTag() == tlv::contextTag(tag)) return true;
  }
  return false;
}

}  // namespace

Bytes commandFields(std::initializer_list<Field> members) {
  tlv::TLVWriter w;
  w.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure);
  for (const Field& f : members) {
    const auto tag = tlv::contextTag(f.tag);
    // The variant holds one alternative, so one of these four tests matches and each field is
    // written once, in the caller's order.
    if (const auto* n = std::get_if<uint64_t>(&f.value)) w.putUnsigned(tag, *n);
    if (const auto* b = std::get_if<bool>(&f.value)) w.putBoolean(tag, *b);
    if (const auto* bytes = std::get_if<Bytes>(&f.value)) w.putBytes(tag, *bytes);
    if (const auto* s = std::get_if<std::string>(&f.value)) w.putString(tag, *s);
  }
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

std::optional<Bytes> bytesMember(std::span<const uint8_t> structure, uint8_t tag) {
  tlv::TLVReader r;
  std::span<const uint8_t> bytes;
  if (!findMember(r, structure, tag) || !r.getBytes(bytes).ok()) return std::nullopt;
  // Copied, because the reader's span points into the caller's structure and the result may
  // outlive it.
  return Bytes(bytes.begin(), bytes.end());
}

std::optional<uint64_t> unsignedMember(std::span<const uint8_t> structure, uint8_t tag) {
  tlv::TLVReader r;
  uint64_t value = 0;
  if (!findMember(r, structure, tag) || !r.get(value).ok()) return std::nullopt;
  return value;
}

}  // namespace matter::ip
