#pragma once
// Reading the allocated text and bytes fields of decoded requests: an absent field (a null
// pointer) reads as empty, while `present` tells an explicitly sent empty value from an absent one.
//
// Thread safety: pure functions.

#include <pb.h>

#include <string>

#include "unified-matter-sdk/AdapterRecords.h"

namespace matterd {

// The text of an allocated string field, empty when it is absent.
inline std::string textOf(const char* field) { return field != nullptr ? field : ""; }

// True when the field was on the wire, even with empty text.
inline bool present(const char* field) { return field != nullptr; }

// The bytes of an allocated bytes field, empty when it is absent.
inline unified::Bytes bytesOf(const pb_bytes_array_t* field) {
  if (field == nullptr) {
    return {};
  }
  return unified::Bytes(field->bytes, field->bytes + field->size);
}

}  // namespace matterd
