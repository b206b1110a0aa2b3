#pragma once
// The method handlers' own decoding of a peer's request messages: the element callbacks of the
// repeated fields and the pairing request's check and record. Kept apart from the handlers so
// that the fuzzers feed them a peer's bytes without a service.
//
// Thread safety: pure functions (the callbacks write only to what `*arg` points at).

#include <pb.h>

#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "unified-matter-sdk/AdapterRecords.h"

namespace matterd {

// nanopb callback of WriteAttributesRequest.writes: reads one AttributeWrite element and appends
// it to `*arg`, a std::vector<unified::PathData>. Returns false, failing the whole request, when
// the element cannot be read.
bool decodeAttributeWrite(pb_istream_t* stream, const pb_field_t* field, void** arg);

// nanopb callback of CreateReadClientRequest.paths: reads one ReadClientPath element into the
// attribute or event paths of `*arg`, a unified::CreateReadClientConfig. An element that cannot
// be read or names an unknown kind returns false (logged), failing the whole request.
bool decodeReadClientPath(pb_istream_t* stream, const pb_field_t* field, void** arg);

// Whether a decoded pairing request can be handed on: Wi-Fi text comes as a pair, a setup code is
// never empty, and pairing by PIN needs an address and port.
bool isValidPairRequest(const NorvoMatter_PairRequest& message);
// Why a decoded pairing request breaks those rules (one sentence naming the fields), or null.
const char* pairRequestProblem(const NorvoMatter_PairRequest& message);

// The pairing record of a decoded request, its absent fields empty or zero.
unified::PairConfig pairConfigOf(const NorvoMatter_PairRequest& message);

}  // namespace matterd
