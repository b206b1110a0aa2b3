/*
 * Bridges nanopb's callback fields to C++ payloads, spans, vectors and heap copies. The encode
 * callbacks write the field's tag before its length and contents. The decode callbacks take the
 * field's length from bytes_left, since nanopb hands them a substream that ends with the field.
 * decodeMessage runs a whole decode, during which nanopb calls whichever callbacks the message has
 * set.
 */
#include "matter-daemon/rpc/PayloadCallbacks.h"

#include <new>

namespace rpc {

bool encodePayloadCallback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) {
    return false;
  }
  const auto& payload = *static_cast<const MessagePayload*>(*arg);
  if (payload.fields == nullptr || payload.message == nullptr) {
    return true;
  }
  // pb_encode_submessage sizes the message in a first pass and writes it in a second, so callbacks
  // nested in it must produce the same bytes both times.
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_submessage(stream, payload.fields, payload.message);
}

bool encodeByteSpanCallback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) {
    return false;
  }
  const auto& bytes = *static_cast<const std::span<const std::uint8_t>*>(*arg);
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, bytes.data(), bytes.size());
}

bool decodeIntoVectorCallback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) {
    return false;
  }
  const std::size_t length = stream->bytes_left;
  if (length == 0) {
    return true;
  }
  auto& bytes = *static_cast<std::vector<std::uint8_t>*>(*arg);
  try {
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return pb_read(stream, bytes.data(), length);
}

bool decodePayloadCallback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) {
    return false;
  }
  auto& payload = *static_cast<PayloadCopy*>(*arg);
  const std::size_t length = stream->bytes_left;
  if (length == 0) {
    payload = {};
    return true;
  }
  payload.bytes = allocateZeroed(length);
  // Length stays 0 when the allocation fails, so view() never pairs a null pointer with a nonzero
  // size.
  payload.length = payload.bytes ? length : 0;
  return payload.bytes && pb_read(stream, payload.bytes.get(), length);
}

DecodeOutcome decodeMessage(const pb_msgdesc_t& fields, std::span<const std::uint8_t> bytes,
                            void* message, Framing framing, Defaults defaults) {
  pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
  const unsigned flags = (framing == Framing::lengthDelimited ? PB_DECODE_DELIMITED : 0U) |
                         (defaults == Defaults::alreadySet ? PB_DECODE_NOINIT : 0U);
  DecodeOutcome outcome;
  outcome.ok = pb_decode_ex(&stream, &fields, message, flags);
  // With lengthDelimited framing, 8 input bytes starting with prefix 2 leave 8 - 1 - 2 = 5.
  outcome.leftover = stream.bytes_left;
  if (!outcome.ok) {
    outcome.error = PB_GET_ERROR(&stream);
    pb_release(&fields, message);
  }
  return outcome;
}

}  // namespace rpc
