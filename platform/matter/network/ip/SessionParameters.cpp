/*
 * Converts retransmission timings between a TLV structure with context tags 1 to 3 and
 * MrpParameters.
 */
#include "platform/matter/network/ip/SessionParameters.h"

namespace matter::ip {

Error parseSessionParameters(tlv::TLVReader& reader, MrpParameters& mrp) {
  if (reader.getType() != tlv::ElementType::kStructure || !reader.enterContainer().ok()) return Error(kInvalidMessage);
  // Values collect in a copy, so input that fails halfway leaves the caller's `mrp` unchanged.
  MrpParameters read = mrp;
  Error e;
  while ((e = reader.next()).ok()) {
    uint32_t value = 0;
    const auto tag = reader.getTag();
    const bool known = tag == tlv::contextTag(1) || tag == tlv::contextTag(2) || tag == tlv::contextTag(3);
    if (!known) continue;  // later members (revisions, limits) do not change retransmission
    if (!reader.get(value).ok()) return Error(kInvalidMessage);
    // Caps what a peer can ask for at one hour: 5000000 becomes 3600000 ms.
    const Milliseconds interval(std::min<uint32_t>(value, 3600000));
    if (tag == tlv::contextTag(1)) read.idleInterval = interval;
    if (tag == tlv::contextTag(2)) read.activeInterval = interval;
    if (tag == tlv::contextTag(3)) read.activeThreshold = interval;
  }
  // The loop ends on any error; only the end of the container counts as a complete structure.
  if (e.code() != tlv::kEndOfTlv || !reader.exitContainer().ok()) return Error(kInvalidMessage);
  mrp = read;
  return Error();
}

Error encodeSessionParameters(tlv::TLVWriter& writer, tlv::Tag tag, const MrpParameters& mrp) {
  Error e = writer.startContainer(tag, tlv::ElementType::kStructure);
  // Each step runs only while the earlier ones succeeded, so the first failure is what the caller
  // gets.
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(1), static_cast<uint64_t>(mrp.idleInterval.count()));
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(2), static_cast<uint64_t>(mrp.activeInterval.count()));
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(3), static_cast<uint64_t>(mrp.activeThreshold.count()));
  if (e.ok()) e = writer.endContainer();
  return e;
}

}  // namespace matter::ip
