#pragma once
// Conversions between gRPC's buffers and metadata and this library's plain strings, shared by the
// client and the server side.
//
// Thread safety: pure functions; safe on any thread for arguments no other thread writes.

#include <map>
#include <string>

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/string_ref.h>

#include "protocol/CallTypes.h"

namespace protocol::detail {

// The buffer's bytes as one string; "" for an empty buffer or one that holds no data at all.
std::string bytesOf(const grpc::ByteBuffer& buffer);

// A buffer holding a copy of `bytes`.
grpc::ByteBuffer bufferOf(const std::string& bytes);

// An owned copy of gRPC's metadata view, in its order.
Metadata copyMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& received);

}  // namespace protocol::detail
