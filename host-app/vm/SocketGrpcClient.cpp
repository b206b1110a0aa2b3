#include "host-app/vm/SocketGrpcClient.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include <grpcpp/create_channel_posix.h>

namespace norvo::vm {

namespace {

// A descriptor for the channel to own, separate from the connection's, so each is closed once by
// its own owner.
int duplicateForChannel(int socketDescriptor) {
  const int duplicate = ::fcntl(socketDescriptor, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    throw std::system_error(errno, std::generic_category(), "Adopting the guest agent socket failed");
  }
  return duplicate;
}

}  // namespace

// The channel is never asked for its connectivity state: on a channel made from a descriptor
// that aborts the process. The event loop watches the socket instead.
SocketGrpcClient::SocketGrpcClient(int socketDescriptor, std::shared_ptr<QueueEvent> linkEnded)
    : agent_(grpc::CreateInsecureChannelFromFd("guest-agent", duplicateForChannel(socketDescriptor))),
      linkEnded_(std::move(linkEnded)) {}

boost::asio::awaitable<void> SocketGrpcClient::run() { co_await linkEnded_->wait(); }

void SocketGrpcClient::beginGracefulShutdown() { linkEnded_->set(); }

}  // namespace norvo::vm
