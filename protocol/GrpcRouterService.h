#pragma once
// Puts a MethodRouter behind a gRPC server: every call, on any path, becomes one routed call
// whose operation runs as a coroutine on the given executor. Register it with
// grpc::ServerBuilder::RegisterCallbackGenericService; the server then needs no other service.
//
// Thread safety: gRPC calls CreateReactor and the reactions on its own threads; each call's
// answer is written from the executor's thread. The router and the executor must outlive the
// server's shutdown.

#include <boost/asio/any_io_executor.hpp>
#include <grpcpp/generic/async_generic_service.h>

#include "protocol/MethodRouter.h"

namespace protocol {

class GrpcRouterService final : public grpc::CallbackGenericService {
 public:
  GrpcRouterService(const MethodRouter& router, boost::asio::any_io_executor executor);

  // Reads up to two request messages, then dispatches the call through the router and answers
  // it with the router's response or with statusForError of its failure.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  const MethodRouter& router_;
  boost::asio::any_io_executor executor_;
};

}  // namespace protocol
