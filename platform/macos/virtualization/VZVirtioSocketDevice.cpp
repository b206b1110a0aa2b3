/*
 * Connects the host to a guest port by opening the unix socket that stands for that port.
 * connectToPort() first uses up an injected failure, then checks the path, makes the descriptor
 * and starts an asynchronous connect whose handlers run on the machine's queue. Failures found
 * before the connect go through reportFailure(), which posts, so the caller's handler does not run
 * inside the call. mutex_ guards just the injection state.
 */
#include "platform/macos/virtualization/VZVirtioSocketDevice.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>

namespace platform::macos {

std::filesystem::path guestSocketPath(const std::filesystem::path& socketDirectory,
                                      uint32_t port) {
  return socketDirectory / ("vsock-" + std::to_string(port) + ".sock");
}

namespace {

std::exception_ptr connectionError(uint32_t port, int error) {
  return std::make_exception_ptr(std::system_error(
      error, std::generic_category(), "Failed to connect to guest port " + std::to_string(port)));
}

}  // namespace

VZVirtioSocketDevice::VZVirtioSocketDevice(boost::asio::any_io_executor queue,
                                           std::filesystem::path socketDirectory, bool acknowledged)
    : queue_(std::move(queue)), socketDirectory_(std::move(socketDirectory)), acknowledged_(acknowledged) {}

void VZVirtioSocketDevice::failNextConnections(int count, int error) {
  std::lock_guard lock(mutex_);
  failuresToInject_ = count;
  injectedError_ = error;
}

void VZVirtioSocketDevice::reportFailure(uint32_t port, int error,
                                         ConnectCompletion completionHandler) {
  boost::asio::post(queue_, [port, error, completionHandler = std::move(completionHandler)] {
    completionHandler(nullptr, connectionError(port, error));
  });
}

void VZVirtioSocketDevice::connectToPort(uint32_t port, ConnectCompletion completionHandler) {
  {
    std::lock_guard lock(mutex_);
    if (failuresToInject_ > 0) {
      --failuresToInject_;
      // Reported with mutex_ held: posting does not run the handler here, so a handler that
      // connects again cannot deadlock on the mutex.
      reportFailure(port, injectedError_, std::move(completionHandler));
      return;
    }
  }
  const std::string path = guestSocketPath(socketDirectory_, port);
  // The path needs room for its terminating zero: with the 108-byte sun_path of Linux, 107
  // characters pass and 108 fail. Without this test the endpoint constructor would throw at the
  // caller.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    reportFailure(port, ENAMETOOLONG, std::move(completionHandler));
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    reportFailure(port, errno, std::move(completionHandler));
    return;
  }
  using boost::asio::local::stream_protocol;
  auto socket = std::make_shared<stream_protocol::socket>(queue_, stream_protocol(), fd);
  // The handlers hold the socket, which keeps it open until the outcome is known; after a failure
  // it closes when the last handler goes.
  socket->async_connect(
      stream_protocol::endpoint(path),
      [socket, port, acknowledged = acknowledged_, completionHandler = std::move(completionHandler)](
          const boost::system::error_code& error) mutable {
        if (error) {
          completionHandler(nullptr, connectionError(port, error.value()));
          return;
        }
        if (!acknowledged) {
          // release() takes the descriptor out of the socket, so the new connection alone closes
          // it.
          completionHandler(std::make_unique<VZVirtioSocketConnection>(socket->release()), nullptr);
          return;
        }
        // The back end answers with one byte once the guest has accepted, and closes if it refused.
        auto byte = std::make_shared<char>(0);
        boost::asio::async_read(
            *socket, boost::asio::buffer(byte.get(), 1),
            [socket, byte, port, completionHandler = std::move(completionHandler)](
                const boost::system::error_code& readError, std::size_t) {
              // A back end that closes shows up here as end of file, a read error; a byte other
              // than 1 counts as a refusal too.
              if (readError || *byte != kConnectionAcknowledgement) {
                completionHandler(nullptr, connectionError(port, ECONNREFUSED));
                return;
              }
              completionHandler(std::make_unique<VZVirtioSocketConnection>(socket->release()), nullptr);
            });
      });
}

}  // namespace platform::macos
