#include "protocol/VMAgentClient.h"

#include <vector>

#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

namespace protocol::detail {

namespace {

Metadata copyMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& received) {
  Metadata metadata;
  metadata.reserve(received.size());
  for (const auto& [key, value] : received) {
    metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return metadata;
}

std::string bytesOf(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const grpc::Slice& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return bytes;
}

// What one call keeps alive until gRPC reports its end.
struct CallState {
  grpc::ClientContext context;
  grpc::ByteBuffer request;
  grpc::ByteBuffer response;
  std::function<void(EncodedOutcome)> onEnded;
};

}  // namespace

void startEncodedUnaryCall(const std::shared_ptr<grpc::ChannelInterface>& channel,
                           const std::string& path, const std::string& requestBytes,
                           const Metadata& metadata, const CallOptions& options,
                           std::function<void(EncodedOutcome)> onEnded) {
  auto state = std::make_shared<CallState>();
  state->onEnded = std::move(onEnded);
  for (const auto& [key, value] : metadata) state->context.AddMetadata(key, value);
  if (options.deadline) state->context.set_deadline(*options.deadline);
  if (options.waitForReady) state->context.set_wait_for_ready(*options.waitForReady);
  if (options.compression) state->context.set_compression_algorithm(*options.compression);
  grpc::Slice slice(requestBytes);
  state->request = grpc::ByteBuffer(&slice, 1);

  grpc::GenericStub stub(channel);
  stub.UnaryCall(&state->context, path, grpc::StubOptions(), &state->request, &state->response,
                 [state](grpc::Status status) mutable {
                   EncodedOutcome outcome{std::move(status), {}, {}, {}, {}};
                   if (outcome.status.ok()) {
                     outcome.initialMetadata = copyMetadata(state->context.GetServerInitialMetadata());
                     outcome.responseBytes = bytesOf(state->response);
                     outcome.trailingMetadata = copyMetadata(state->context.GetServerTrailingMetadata());
                   }
                   // The outcome takes this function's reference along (see EncodedOutcome::call).
                   const std::function<void(EncodedOutcome)> finish = std::move(state->onEnded);
                   outcome.call = std::move(state);
                   finish(std::move(outcome));
                 });
}

}  // namespace protocol::detail
