#pragma once
// Stand-in for the Virtualization framework's virtio socket device of a running machine. Guest
// port P is the unix socket guestSocketPath(socketDirectory, P), where the guest (a process) or
// the emulated machine's vsock back end listens; connecting to port P connects to that socket.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "platform/macos/virtualization/VZVirtioSocketConnection.h"

namespace platform::macos {

// The first byte a vsock back end sends on a host connection the guest accepted.
inline constexpr char kConnectionAcknowledgement = 1;

// Where the guest listens for `port`: "<socketDirectory>/vsock-<port>.sock".
std::filesystem::path guestSocketPath(const std::filesystem::path& socketDirectory,
                                      uint32_t port);

// Safe for concurrent use. Completion handlers run on the machine's queue, one at a time.
class VZVirtioSocketDevice {
 public:
  // Exactly one of the two is set: the new connection, or a std::system_error whose what() is the
  // error's description ("Failed to connect to guest port 50051: Connection refused").
  using ConnectCompletion =
      std::function<void(std::unique_ptr<VZVirtioSocketConnection> connection,
                          std::exception_ptr error)>;

  // A device of the machine whose queue is `queue` and whose guest listens in `socketDirectory`.
  // `acknowledged`: the sockets belong to a vsock back end that sends
  // kConnectionAcknowledgement once the guest has accepted (and closes when it refuses); the
  // connection is reported only then, as a real device reports it.
  VZVirtioSocketDevice(boost::asio::any_io_executor queue, std::filesystem::path socketDirectory,
                       bool acknowledged = false);

  // Opens a stream to guest port `port` without blocking the caller and reports the outcome to
  // `completionHandler`, later, on the machine's queue (never inline). Each descriptor it makes is
  // close-on-exec and non-blocking.
  void connectToPort(uint32_t port, ConnectCompletion completionHandler);

  // Fault injection for tests: the next `count` connections fail with `error` (an errno value)
  // without touching the guest's socket.
  void failNextConnections(int count, int error);

 private:
  void reportFailure(uint32_t port, int error, ConnectCompletion completionHandler);

  boost::asio::any_io_executor queue_;
  std::filesystem::path socketDirectory_;
  bool acknowledged_;
  std::mutex mutex_;
  int failuresToInject_ = 0;   // Protected by mutex_.
  int injectedError_ = 0;      // Protected by mutex_.
};

}  // namespace platform::macos
