/*
 * Sends one encoded request through gRPC's generic callback stub and reports the end of the call
 * as an EncodedOutcome. One shared state holds the context, both buffers and the callback. The
 * completion lambda owns that state while the call runs, then passes it on inside the outcome.
 */
#include "protocol/VMAgentClient.h"

#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>

#include "protocol/GrpcBytes.h"

namespace protocol::detail {

namespace {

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
  // gRPC receives only raw pointers to the context and buffers, so they must outlive this
  // function.
  auto state = std::make_shared<CallState>();
  state->onEnded = std::move(onEnded);
  for (const auto& [key, value] : metadata) state->context.AddMetadata(key, value);
  // An unset option skips its setter, which leaves gRPC's default in force.
  if (options.deadline) state->context.set_deadline(*options.deadline);
  if (options.waitForReady) state->context.set_wait_for_ready(*options.waitForReady);
  if (options.compression) state->context.set_compression_algorithm(*options.compression);
  state->request = bufferOf(requestBytes);

  grpc::GenericStub stub(channel);
  stub.UnaryCall(&state->context, path, grpc::StubOptions(), &state->request, &state->response,
                 [state](grpc::Status status) mutable {
                   EncodedOutcome outcome{std::move(status), {}, {}, {}, {}};
                   // A failed call leaves metadata and bytes empty; decodeOutcome then reads only
                   // the status.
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
