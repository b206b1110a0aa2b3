#pragma once
// The session parameters a node announces when a session is set up (its retransmission
// intervals and active threshold, TLV context tags 1 to 3), read into MRP parameters and written
// from ours.
//
// Plain functions; safe from any thread.

#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/ExchangeManager.h"

namespace matter::ip {

// What this controller announces of itself, in session set-up and in its operational DNS-SD
// record: it listens all the time, so its idle and active intervals are the same.
inline constexpr MrpParameters kLocalMrpParameters{Milliseconds(300), Milliseconds(300), Milliseconds(4000)};

// Reads the structure at the reader's current element; members left out keep their value in
// `mrp`. kInvalidMessage when it is not a structure of unsigned integers. Leaves the reader on
// the structure.
Error parseSessionParameters(tlv::TLVReader& reader, MrpParameters& mrp);
// Writes `mrp` as such a structure under `tag`.
Error encodeSessionParameters(tlv::TLVWriter& writer, tlv::Tag tag, const MrpParameters& mrp);

}  // namespace matter::ip
