#pragma once
// Puts a MethodRouter behind a gRPC server: every call, on any path, becomes one routed call
// whose operation runs as a coroutine on the given executor. Register it with
// grpc::ServerBuilder::RegisterCallbackGenericService; the server then needs no other service.
//
// Thread safety: gRPC calls CreateReactor and the reactions on its own threads; each call's
// answer is written from the executor's thread. The router and the executor must outlive the
// server's shutdown.

#include <cstddef>
#include <limits>

#include <boost/asio/any_io_executor.hpp>
#include <grpcpp/generic/async_generic_service.h>

#include "protocol/ByteBudget.h"
#include "protocol/MethodRouter.h"

namespace protocol {

class GrpcRouterService final : public grpc::CallbackGenericService {
 public:
  // `maxRequestBytesInFlight` bounds the bytes of request messages that the calls in progress
  // hold together, each from its reading until the call's end.
  GrpcRouterService(const MethodRouter& router, boost::asio::any_io_executor executor,
                    std::size_t maxRequestBytesInFlight = std::numeric_limits<std::size_t>::max());

  // Reads up to two request messages, then dispatches the call through the router and answers
  // it with the router's response or with statusForError of its failure. A message that does
  // not fit in the bytes in flight is answered RESOURCE_EXHAUSTED before the router sees it.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  const MethodRouter& router_;
  boost::asio::any_io_executor executor_;
  ByteBudget requestBytes_;
};

}  // namespace protocol
