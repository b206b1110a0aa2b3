/*
 * Copies message bytes and metadata between gRPC's storage and owned strings, so the results
 * outlive the call's buffers.
 */
#include "protocol/GrpcBytes.h"

#include <vector>

namespace protocol::detail {

std::string bytesOf(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  // A failed Dump gives the same empty string as an empty message.
  if (!buffer.Dump(&slices).ok()) return bytes;
  bytes.reserve(buffer.Length());
  for (const grpc::Slice& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return bytes;
}

grpc::ByteBuffer bufferOf(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

Metadata copyMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& received) {
  Metadata metadata;
  metadata.reserve(received.size());
  for (const auto& [key, value] : received) {
    // A string_ref need not be null-terminated, so its size is passed; repeated keys keep separate
    // pairs.
    metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return metadata;
}

}  // namespace protocol::detail
