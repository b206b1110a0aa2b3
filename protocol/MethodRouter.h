#pragma once
// The server's method router: a table from a method's path to the handler that decodes its
// request messages, runs the service and encodes the answer. It also fixes how a failed call is
// answered, in one place.
//
// Thread safety: register every method before the first dispatch; after that, dispatch is safe
// for concurrent use (the table is only read).

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>
#include <grpcpp/support/status.h>

#include "protocol/CallTypes.h"
#include "protocol/RpcError.h"
#include "protocol/VMAgentMethods.h"

namespace protocol {

// A call as the transport sees it: encoded request messages in, encoded response messages out.
using EncodedRequest = StreamingRequest<std::string>;
using EncodedResponse = StreamingResponse<std::string>;
using MethodHandler =
    std::function<boost::asio::awaitable<EncodedResponse>(EncodedRequest, const CallContext&)>;

template <class Input, class Output>
using StreamingHandler = std::function<boost::asio::awaitable<StreamingResponse<Output>>(
    StreamingRequest<Input>, const CallContext&)>;

inline constexpr const char* kUnimplementedMessage = "Requested RPC isn't implemented by this server.";
inline constexpr const char* kUnknownErrorMessage = "Service method threw an unknown error.";
inline constexpr const char* kUndecodableRequestMessage = "Could not decode the request message.";

class MethodRouter {
 public:
  // Puts `handler` under the method's path; a second registration of a path replaces the first.
  void registerHandler(const MethodDescriptor& method, MethodHandler handler);

  // Registers a handler of typed messages: each request message is decoded as `Input` (keeping
  // unknown fields; a message that does not decode fails the call with INTERNAL before
  // `handler` runs) and each answer message is encoded from `Output`.
  template <class Input, class Output>
  void registerUnary(const MethodDescriptor& method, StreamingHandler<Input, Output> handler);

  // The registered paths in registration order.
  const std::vector<std::string>& paths() const { return paths_; }

  // Runs the handler of `path`. Throws RpcError UNIMPLEMENTED with kUnimplementedMessage for an
  // unknown path; the handler's own errors propagate unchanged.
  boost::asio::awaitable<EncodedResponse> dispatch(const std::string& path, EncodedRequest request,
                                                   const CallContext& context) const;

 private:
  std::map<std::string, MethodHandler, std::less<>> handlers_;
  std::vector<std::string> paths_;
};

// The status that answers a call that failed with `error`: an RpcError's own code and message;
// any other error UNKNOWN with kUnknownErrorMessage.
grpc::Status statusForError(std::exception_ptr error);

template <class Input, class Output>
void MethodRouter::registerUnary(const MethodDescriptor& method,
                                 StreamingHandler<Input, Output> handler) {
  registerHandler(method, [handler = std::move(handler)](
                              EncodedRequest encoded,
                              const CallContext& context) -> boost::asio::awaitable<EncodedResponse> {
    StreamingRequest<Input> request{std::move(encoded.metadata), {}};
    for (const std::string& bytes : encoded.messages) {
      Input& message = request.messages.emplace_back();
      if (!message.ParseFromString(bytes)) {
        throw RpcError(grpc::StatusCode::INTERNAL, kUndecodableRequestMessage);
      }
    }
    StreamingResponse<Output> response = co_await handler(std::move(request), context);
    EncodedResponse answer{std::move(response.initialMetadata), {},
                           std::move(response.trailingMetadata)};
    for (const Output& message : response.messages) {
      answer.messages.push_back(message.SerializeAsString());
    }
    co_return answer;
  });
}

}  // namespace protocol
