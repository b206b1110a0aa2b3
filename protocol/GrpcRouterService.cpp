#include "protocol/GrpcRouterService.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "protocol/GrpcBytes.h"

namespace protocol {
namespace {

// One call from its first read to its end. Deletes itself when gRPC reports the call done.
// Reads and dispatch happen on gRPC's threads, the answer on the executor's thread; the two
// never overlap because the answer starts only after the last read has completed. A
// cancellation of the call is handed to the executor, where the operation may act on it. The
// bytes of the messages read are held in the request bytes budget until the operation has ended
// (or, for a call that never reaches it, until the call ends).
class RoutedCall final : public grpc::ServerGenericBidiReactor {
 public:
  RoutedCall(grpc::GenericCallbackServerContext* context, const MethodRouter& router,
             boost::asio::any_io_executor executor, ByteBudget& requestBytes)
      : context_(context), router_(router), executor_(std::move(executor)), requestBytes_(requestBytes) {
    call_.path = context->method();
    call_.peer = context->peer();
    request_.metadata = detail::copyMetadata(context->client_metadata());
    StartRead(&incoming_);
  }

  ~RoutedCall() override { releaseRequestBytes(); }

  void OnReadDone(bool ok) override {
    if (ok) {
      const std::size_t size = incoming_.Length();
      if (!requestBytes_.tryTake(size)) {
        incoming_.Clear();
        Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                            "Too many request bytes are in progress; try again later."));
        return;
      }
      heldBytes_ += size;
      request_.messages.push_back(detail::bytesOf(incoming_));
      incoming_.Clear();
      // A unary method needs one message; a second one is enough to refuse the call.
      if (request_.messages.size() < 2) {
        StartRead(&incoming_);
        return;
      }
    }
    dispatch();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "The response could not be written."));
      return;
    }
    writeNext();
  }

  // The caller gave up or the server's shutdown period ran out: the operation, if one runs,
  // learns it on its own executor. The cancellation outlives this call if need be.
  void OnCancel() override {
    boost::asio::post(executor_, [cancellation = call_.cancellation] { cancellation->cancel(); });
  }

  void OnDone() override { delete this; }

 private:
  void dispatch() {
    // A caller that gave up before its request was complete must not set anything in motion.
    if (context_->IsCancelled()) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "The call was cancelled."));
      return;
    }
    boost::asio::co_spawn(executor_, router_.dispatch(call_.path, std::move(request_), call_),
                          [this](std::exception_ptr error, EncodedResponse response) {
                            releaseRequestBytes();
                            if (error) {
                              Finish(statusForError(error));
                            } else {
                              answer(std::move(response));
                            }
                          });
  }

  void releaseRequestBytes() { requestBytes_.give(std::exchange(heldBytes_, 0)); }

  void answer(EncodedResponse response) {
    for (const auto& [key, value] : response.initialMetadata) context_->AddInitialMetadata(key, value);
    for (const auto& [key, value] : response.trailingMetadata) context_->AddTrailingMetadata(key, value);
    outgoing_ = std::move(response.messages);
    writeNext();
  }

  void writeNext() {
    if (nextWrite_ == outgoing_.size()) {
      Finish(grpc::Status::OK);
      return;
    }
    writing_ = detail::bufferOf(outgoing_[nextWrite_]);
    ++nextWrite_;
    if (nextWrite_ == outgoing_.size()) {
      StartWriteAndFinish(&writing_, grpc::WriteOptions(), grpc::Status::OK);
    } else {
      StartWrite(&writing_);
    }
  }

  grpc::GenericCallbackServerContext* context_;
  const MethodRouter& router_;
  boost::asio::any_io_executor executor_;
  ByteBudget& requestBytes_;
  std::size_t heldBytes_ = 0;
  CallContext call_;
  EncodedRequest request_;
  grpc::ByteBuffer incoming_;
  std::vector<std::string> outgoing_;
  std::size_t nextWrite_ = 0;
  grpc::ByteBuffer writing_;
};

}  // namespace

GrpcRouterService::GrpcRouterService(const MethodRouter& router,
                                     boost::asio::any_io_executor executor,
                                     std::size_t maxRequestBytesInFlight)
    : router_(router), executor_(std::move(executor)), requestBytes_(maxRequestBytesInFlight) {}

grpc::ServerGenericBidiReactor* GrpcRouterService::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  return new RoutedCall(context, router_, executor_, requestBytes_);
}

}  // namespace protocol
