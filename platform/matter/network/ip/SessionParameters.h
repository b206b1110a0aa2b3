#pragma once
// The session parameters a peer announces when a session is set up (its retransmission
// intervals and active threshold, TLV context tags 1 to 3), read into MRP parameters.
//
// Plain functions; safe from any thread.

#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/ExchangeManager.h"

namespace matter::ip {

// Reads the structure at the reader's current element; members left out keep their value in
// `mrp`. kInvalidMessage when it is not a structure of unsigned integers. Leaves the reader on
// the structure.
Error parseSessionParameters(tlv::TLVReader& reader, MrpParameters& mrp);

}  // namespace matter::ip
