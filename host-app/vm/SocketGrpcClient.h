#pragma once
// The gRPC client of one guest agent connection: an HTTP/2 channel over the already connected
// socket, and the run span during which it serves that link.

#include <memory>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "protocol/VMAgentClient.h"
#include "host-app/runtime/QueueEvent.h"

namespace norvo::vm {

// Only on the VM queue. Calls made through agent() may complete on gRPC's threads; the client
// hands their results back to whoever awaits them (see VMAgentClient.h).
class SocketGrpcClient {
 public:
  // Adopts a duplicate of `socketDescriptor` (the caller keeps its own) as the channel's
  // transport; the channel closes the duplicate when the last call on it is done. `linkEnded` is
  // the connection's event (see ConnectionEventLoop). Throws std::system_error if the descriptor
  // cannot be duplicated.
  SocketGrpcClient(int socketDescriptor, std::shared_ptr<QueueEvent> linkEnded);
  SocketGrpcClient(const SocketGrpcClient&) = delete;
  SocketGrpcClient& operator=(const SocketGrpcClient&) = delete;

  // The VMAgent client over this channel; copies of it keep the channel alive.
  const protocol::VMAgent::Client& agent() const { return agent_; }

  // Returns when the link ends or beginGracefulShutdown() is called; throws the link's failure.
  boost::asio::awaitable<void> run();

  // Makes run() return. Calls in flight finish or fail on their own.
  void beginGracefulShutdown();

 private:
  protocol::VMAgent::Client agent_;
  std::shared_ptr<QueueEvent> linkEnded_;
};

}  // namespace norvo::vm
