#pragma once
// The nanopb glue for fields that the generated structs leave to callbacks: message payloads,
// byte ranges and byte vectors, and one-call decoding of a whole message.
//
// Thread safety: plain functions; each call touches only its arguments.

#include <pb.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "matter-daemon/rpc/ZeroedBuffer.h"

namespace rpc {

// One nanopb message to write as a payload: its descriptor and the message struct.
struct MessagePayload {
  const pb_msgdesc_t* fields = nullptr;
  const void* message = nullptr;
};

// Encode callback; its argument is a `const MessagePayload*`. Writes the message as a
// length-delimited sub-message under the field's tag (an empty message gives a field of length
// 0). A payload without descriptor or message writes nothing and succeeds; a missing argument
// fails the encoding.
bool encodePayloadCallback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// Encode callback; its argument is a `const std::span<const std::uint8_t>*`. Writes the bytes as a
// bytes field (also when empty). A missing argument fails the encoding.
bool encodeByteSpanCallback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// Decode callback; its argument is a `std::vector<std::uint8_t>*`. Replaces the vector's contents
// with the field's bytes; a field of length 0 leaves it unchanged. A missing vector, or no memory,
// fails the decoding.
bool decodeIntoVectorCallback(pb_istream_t* stream, const pb_field_t* field, void** arg);

// An incoming payload: a zeroed heap copy of exactly its length (none for an empty payload).
struct PayloadCopy {
  ZeroedBuffer bytes;
  std::size_t length = 0;

  std::span<const std::uint8_t> view() const { return {bytes.get(), length}; }
};

// Decode callback; its argument is a `PayloadCopy*`. Copies the field's bytes into a zeroed
// buffer of exactly their length (calloc: large buffers come as fresh zero pages, with no pass
// over them); a field of length 0 gives an empty copy. A missing argument, or no memory, fails
// the decoding.
bool decodePayloadCallback(pb_istream_t* stream, const pb_field_t* field, void** arg);

struct DecodeOutcome {
  bool ok = false;
  // Input bytes after the decoded message.
  std::size_t leftover = 0;
  // The decoder's reason on failure, or "(none)".
  const char* error = "(none)";
};

enum class Framing { plain, lengthDelimited };

// Whether decodeMessage first sets every field of the message to its default, or takes the
// message as the caller initialised it (with its _init_zero value, callbacks set), which saves a
// pass over its fields.
enum class Defaults { set, alreadySet };

// Decodes one message of `fields` from `bytes` into `message`, whose callbacks must already be
// set. On failure everything the decoder allocated in `message` is released.
DecodeOutcome decodeMessage(const pb_msgdesc_t& fields, std::span<const std::uint8_t> bytes,
                            void* message, Framing framing, Defaults defaults = Defaults::set);

}  // namespace rpc
