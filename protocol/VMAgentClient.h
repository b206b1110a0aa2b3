#pragma once
// The client side of `VMAgent`: the five unary calls over any gRPC channel. Each call takes its
// request (message and call headers), the encoder of the request and the decoder of the response
// as real parameters, the call options, a response handler that turns the call's response into
// the caller's result, and an Asio completion token (use_awaitable, use_future, a callback).
//
//   GetIPAddressResponse answer = co_await client.getIPAddress(
//       {{}, google::protobuf::Empty()}, protobufSerializer<google::protobuf::Empty>(),
//       protobufDeserializer<GetIPAddressResponse>(), CallOptions{},
//       returnMessage<GetIPAddressResponse>, boost::asio::use_awaitable);
//
// Thread safety: a Client is immutable and safe to share; any number of calls may be in flight.
// The response handler and the completion run on the completion's associated executor (for
// use_awaitable: the awaiting coroutine's), never on a gRPC thread.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <google/protobuf/empty.pb.h>
#include <grpc/compression.h>
#include <grpcpp/impl/codegen/channel_interface.h>
#include <grpcpp/support/status.h>

#include "protocol/CallTypes.h"
#include "protocol/RpcError.h"
#include "protocol/VMAgentMethods.h"

namespace protocol {

// Encodes a request message into bytes; may throw, which fails the call before it starts.
template <class Message>
using Serializer = std::function<std::string(const Message&)>;

// Decodes response bytes into a message; throws on bytes it cannot decode.
template <class Message>
using Deserializer = std::function<Message(const std::string&)>;

// The Protocol Buffers encoder of `Message`. Throws RpcError INTERNAL if encoding fails.
template <class Message>
Serializer<Message> protobufSerializer() {
  return [](const Message& message) {
    std::string bytes;
    if (!message.SerializeToString(&bytes)) {
      throw RpcError(grpc::StatusCode::INTERNAL, "Could not encode the request message.");
    }
    return bytes;
  };
}

// The Protocol Buffers decoder of `Message`, keeping unknown fields. Throws RpcError INTERNAL on
// bytes the wire format rejects (truncated input, invalid UTF-8 in a string, bad wire type).
template <class Message>
Deserializer<Message> protobufDeserializer() {
  return [](const std::string& bytes) {
    Message message;
    if (!message.ParseFromString(bytes)) {
      throw RpcError(grpc::StatusCode::INTERNAL, "Could not decode the response message.");
    }
    return message;
  };
}

// The per-call options of the gRPC framework. The default overrides nothing: no deadline, the
// channel's wait-for-ready and compression. (Message-size limits belong to the channel here.)
struct CallOptions {
  std::optional<std::chrono::system_clock::time_point> deadline;
  std::optional<bool> waitForReady;
  std::optional<grpc_compression_algorithm> compression;
};

// How a call ended: accepted, with the answer and its metadata, or failed, with the call's status
// code and message (a non-zero status from the server, a broken connection, a time-out, or a
// response that could not be decoded).
template <class Message>
struct ClientResponse {
  std::variant<SingleResponse<Message>, RpcError> outcome;

  bool accepted() const { return outcome.index() == 0; }
};

// The default response handler: the message of an accepted response; throws the RpcError of a
// failed one.
template <class Message>
Message returnMessage(ClientResponse<Message> response) {
  if (auto* error = std::get_if<RpcError>(&response.outcome)) throw *error;
  return std::move(std::get<SingleResponse<Message>>(response.outcome).message);
}

namespace detail {

// A unary call's outcome before decoding.
struct EncodedOutcome {
  grpc::Status status;
  Metadata initialMetadata;
  std::string responseBytes;
  Metadata trailingMetadata;
  // The call's context, which holds the channel. Whoever receives the outcome drops it on its
  // own thread: the last reference to a channel must never go on a gRPC thread, whose
  // destruction of the channel would then join or free that very thread's queue.
  std::shared_ptr<void> call;
};

// Starts one unary call on `path` with `requestBytes` and the request's headers, and calls
// `onEnded` exactly once, on a gRPC thread, when the call has ended.
void startEncodedUnaryCall(const std::shared_ptr<grpc::ChannelInterface>& channel,
                           const std::string& path, const std::string& requestBytes,
                           const Metadata& metadata, const CallOptions& options,
                           std::function<void(EncodedOutcome)> onEnded);

// The decoded response of an ended call; a response that does not decode becomes a failure
// with INTERNAL and the decoder's message.
template <class Message>
ClientResponse<Message> decodeOutcome(EncodedOutcome outcome, const Deserializer<Message>& decode) {
  if (!outcome.status.ok()) {
    return {RpcError(outcome.status.error_code(), outcome.status.error_message())};
  }
  try {
    return {SingleResponse<Message>{std::move(outcome.initialMetadata),
                                    decode(outcome.responseBytes),
                                    std::move(outcome.trailingMetadata)}};
  } catch (const RpcError& error) {
    return {error};
  } catch (const std::exception& error) {
    return {RpcError(grpc::StatusCode::INTERNAL, error.what())};
  }
}

}  // namespace detail

namespace VMAgent {

using google::protobuf::Empty;

// A client over a gRPC channel it shares but does not run: whoever made the channel keeps it
// connected and shuts it down. Copying a Client copies the reference.
class Client {
 public:
  // Wraps `channel`. No I/O; cannot fail.
  explicit Client(std::shared_ptr<grpc::ChannelInterface> channel) : channel_(std::move(channel)) {}

  const std::shared_ptr<grpc::ChannelInterface>& channel() const { return channel_; }

  // One unary call of `Method` (a row of the method table) on its path ("/VMAgent/<Method>").
  // Completes with what `onResponse` returns for the call's ClientResponse, or with the exception
  // it throws. A serializer that throws fails the call before it starts, without running
  // `onResponse`. No retries, time-outs or error mapping are added. `onResponse`'s result must
  // be default-constructible and movable.
  template <class Method, class ResponseHandler, class CompletionToken>
  auto call(SingleRequest<typename Method::Input> request, Serializer<typename Method::Input> serializer,
            Deserializer<typename Method::Output> deserializer, CallOptions options,
            ResponseHandler onResponse, CompletionToken&& token) const;

  // The five calls by name: call<Method::...> with the same arguments.
  template <class... Rest> auto getIPAddress(SingleRequest<Empty> request, Rest&&... rest) const { return call<Method::GetIPAddress>(std::move(request), std::forward<Rest>(rest)...); }
  template <class... Rest> auto getMemoryUsage(SingleRequest<Empty> request, Rest&&... rest) const { return call<Method::GetMemoryUsage>(std::move(request), std::forward<Rest>(rest)...); }
  template <class... Rest> auto controlService(SingleRequest<ControlServiceRequest> request, Rest&&... rest) const { return call<Method::ControlService>(std::move(request), std::forward<Rest>(rest)...); }
  template <class... Rest> auto getServiceStatus(SingleRequest<GetServiceStatusRequest> request, Rest&&... rest) const { return call<Method::GetServiceStatus>(std::move(request), std::forward<Rest>(rest)...); }
  template <class... Rest> auto checkHealth(SingleRequest<CheckHealthRequest> request, Rest&&... rest) const { return call<Method::CheckHealth>(std::move(request), std::forward<Rest>(rest)...); }

 private:
  std::shared_ptr<grpc::ChannelInterface> channel_;
};

template <class Method, class ResponseHandler, class CompletionToken>
auto Client::call(SingleRequest<typename Method::Input> request, Serializer<typename Method::Input> serializer,
                  Deserializer<typename Method::Output> deserializer, CallOptions options,
                  ResponseHandler onResponse, CompletionToken&& token) const {
  using Output = typename Method::Output;
  using Result = std::invoke_result_t<ResponseHandler&, ClientResponse<Output>>;
  static_assert(std::is_default_constructible_v<Result>,
                "a response handler's result must be default-constructible");
  auto initiation = [channel = channel_, path = Method::descriptor.path(), request = std::move(request),
                     serializer = std::move(serializer), deserializer = std::move(deserializer),
                     options = std::move(options),
                     onResponse = std::move(onResponse)](auto completion) mutable {
    // Everything the call needs until it completes; the callback below shares it.
    auto work = boost::asio::prefer(boost::asio::get_associated_executor(completion),
                                    boost::asio::execution::outstanding_work.tracked);
    struct Pending {
      Deserializer<Output> deserializer;
      ResponseHandler onResponse;
      decltype(completion) complete;
      decltype(work) executor;
    };
    auto pending = std::make_shared<Pending>(
        Pending{std::move(deserializer), std::move(onResponse), std::move(completion), work});

    std::string requestBytes;
    try {
      requestBytes = serializer(request.message);
    } catch (...) {
      boost::asio::post(pending->executor, [pending, error = std::current_exception()]() mutable {
        std::move(pending->complete)(error, Result{});
      });
      return;
    }
    detail::startEncodedUnaryCall(
        channel, path, requestBytes, request.metadata, options,
        [pending](detail::EncodedOutcome outcome) {
          std::shared_ptr<void> keepCallAlive = std::move(outcome.call);
          ClientResponse<Output> response =
              detail::decodeOutcome(std::move(outcome), pending->deserializer);
          boost::asio::post(pending->executor, [pending, keepCallAlive = std::move(keepCallAlive),
                                                response = std::move(response)]() mutable {
                              Result result;
                              try {
                                result = pending->onResponse(std::move(response));
                              } catch (...) {
                                std::move(pending->complete)(std::current_exception(), Result{});
                                return;
                              }
                              std::move(pending->complete)(nullptr, std::move(result));
                            });
        });
  };
  return boost::asio::async_initiate<CompletionToken, void(std::exception_ptr, Result)>(
      std::move(initiation), token);
}

}  // namespace VMAgent
}  // namespace protocol
