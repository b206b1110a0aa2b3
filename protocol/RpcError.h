#pragma once
// The error a service operation throws to answer a call with a chosen gRPC status. Any other
// exception reaching the router is answered with UNKNOWN (see MethodRouter.h).
//
// Thread safety: an immutable value.

#include <stdexcept>
#include <string>

#include <grpcpp/support/status_code_enum.h>

namespace protocol {

class RpcError : public std::runtime_error {
 public:
  RpcError(grpc::StatusCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}

  grpc::StatusCode code() const { return code_; }

 private:
  grpc::StatusCode code_;
};

}  // namespace protocol
