/*
 * Keeps the handlers in a map searched by path and the paths in a vector, so lookup does not
 * disturb registration order.
 */
#include "protocol/MethodRouter.h"

namespace protocol {

void MethodRouter::registerHandler(const MethodDescriptor& method, MethodHandler handler) {
  std::string path = method.path();
  // Must come before the insert, which moves `path` away. Registering a path again keeps its first
  // position and adds no duplicate.
  if (!handlers_.contains(path)) paths_.push_back(path);
  handlers_.insert_or_assign(std::move(path), std::move(handler));
}

boost::asio::awaitable<EncodedResponse> MethodRouter::dispatch(const std::string& path,
                                                               EncodedRequest request,
                                                               const CallContext& context) const {
  const auto found = handlers_.find(path);
  // Inside a coroutine, so the error reaches the caller on co_await, not at the call.
  if (found == handlers_.end()) {
    throw RpcError(grpc::StatusCode::UNIMPLEMENTED, kUnimplementedMessage);
  }
  co_return co_await found->second(std::move(request), context);
}

// `error` must not be null, since rethrowing a null pointer is undefined.
grpc::Status statusForError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const RpcError& rpcError) {
    return grpc::Status(rpcError.code(), rpcError.what());
  } catch (...) {
    return grpc::Status(grpc::StatusCode::UNKNOWN, kUnknownErrorMessage);
  }
}

}  // namespace protocol
