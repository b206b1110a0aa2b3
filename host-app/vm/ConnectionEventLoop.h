#pragma once
// The event loop of one guest agent connection: a thread that watches the connected socket and
// reports on the VM queue when the link ends.

#include <memory>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

#include "host-app/runtime/QueueEvent.h"

namespace norvo::vm {

// Made and shut down on the VM queue. Its one thread only waits on the socket and posts the
// outcome to the queue; it never touches the client's state.
class ConnectionEventLoop {
 public:
  // Watches a duplicate of `socketDescriptor` (the caller keeps its own). When the peer ends the
  // stream, `linkEnded` is set on `queue` without an error; when the socket fails, with a
  // std::system_error. Throws std::system_error if a descriptor or the thread cannot be made.
  ConnectionEventLoop(int socketDescriptor, std::shared_ptr<QueueEvent> linkEnded,
                      boost::asio::any_io_executor queue);
  // Shuts down as shutdownGracefully() does.
  ~ConnectionEventLoop();
  ConnectionEventLoop(const ConnectionEventLoop&) = delete;
  ConnectionEventLoop& operator=(const ConnectionEventLoop&) = delete;

  // Stops watching, waits for the thread to end (at once: it is woken) and closes the loop's own
  // descriptors. Later calls do nothing.
  void shutdownGracefully();

 private:
  int watchedDescriptor_ = -1;
  int wakeDescriptor_ = -1;
  std::thread thread_;
};

}  // namespace norvo::vm
