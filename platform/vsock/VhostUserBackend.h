#pragma once
// A vhost-user back end for a virtio-vsock device: serves the vhost-user protocol to one front
// end at a time on a unix socket (the front end connects), maps the guest memory it shares
// (memfd descriptors passed with SCM_RIGHTS), runs the three queues (receive, transmit, event)
// from their kick descriptors and hands the traffic to a VsockDevice. Offered: VIRTIO_F_VERSION_1
// and protocol features (only CONFIG: the device configuration carries the guest's CID).
// A message that is malformed ends that front end's session, never the back end.
//
// Only on the thread running `io`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/vsock/GuestMemory.h"
#include "platform/vsock/SplitVirtqueue.h"
#include "platform/vsock/VsockDevice.h"

namespace platform::vsock {

class VhostUserBackend {
 public:
  // Listens on `socketPath` (a stale file there is replaced) and opens the device's port sockets.
  // `onSessionEnd` runs when a front end disconnects. Throws boost::system::system_error.
  VhostUserBackend(boost::asio::io_context& io, std::filesystem::path socketPath, VsockDeviceOptions options,
                   std::function<void()> onSessionEnd = {});
  // Ends the session and removes the socket files.
  ~VhostUserBackend();
  VhostUserBackend(const VhostUserBackend&) = delete;
  VhostUserBackend& operator=(const VhostUserBackend&) = delete;

  const VsockDevice& device() const { return device_; }

 private:
  using Socket = boost::asio::local::stream_protocol::socket;
  struct Message;
  struct Queue {
    SplitVirtqueue ring;
    std::unique_ptr<boost::asio::posix::stream_descriptor> kick;
  };

  void accept();
  void readNext();
  bool handle(Message& message);
  void reply(const Message& request, const void* payload, std::size_t size);
  bool setMemoryTable(Message& message);
  void watchKick(std::size_t index);
  void kicked(std::size_t index);
  void endSession();

  boost::asio::io_context& io_;
  std::filesystem::path socketPath_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  std::optional<Socket> session_;
  std::function<void()> onSessionEnd_;
  GuestMemory memory_;
  std::array<Queue, 3> queues_;  // receive, transmit, event
  std::uint64_t features_ = 0;
  std::uint64_t protocolFeatures_ = 0;
  VsockDevice device_;  // after the queues it uses
};

}  // namespace platform::vsock
