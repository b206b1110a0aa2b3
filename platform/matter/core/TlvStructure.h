#pragma once

// Reading one anonymous TLV structure field by field, as commands and file headers are laid out.

#include <span>

#include "platform/matter/core/Tlv.h"

namespace matter::tlv {

// Calls `field(tagNumber, reader)` for each context-tagged member of the anonymous structure that
// `encoding` holds, in order (members with other tags are skipped); stops at the first error it
// returns. The reader's errors for input that is not such a structure.
template <typename Field>
Error forEachContextField(std::span<const uint8_t> encoding, Field field) {
  TLVReader reader;
  reader.init(encoding);
  if (Error e = reader.next(ElementType::kStructure, anonymousTag()); !e.ok()) return e;
  if (Error e = reader.enterContainer(); !e.ok()) return e;
  for (;;) {
    Error e = reader.next();
    if (e.code() == kEndOfTlv) return Error();
    if (!e.ok()) return e;
    if (reader.getTag().form != TagForm::kContext) continue;
    if (Error f = field(reader.getTag().number, reader); !f.ok()) return f;
  }
}

}  // namespace matter::tlv
