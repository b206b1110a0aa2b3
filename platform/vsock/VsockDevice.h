#pragma once
// The vsock device behind a vhost-user front end: moves stream connections between unix sockets
// on the host and the guest's virtio-vsock driver. The host opens a connection to guest port P by
// connecting to "<socketDirectory>/vsock-<P>.sock" (for each P in `ports`); the device then asks
// the guest (REQUEST from `hostCid`), and once the guest accepts, sends the host the one byte
// kConnectionAccepted (a refusal closes the socket instead), then carries the bytes both ways
// under the guest's and its own credit. Connections the guest opens towards the host are refused with RST, as are packets for
// connections that do not exist.
//
// Bounded by design: each connection holds at most `bufferSize` bytes towards the host (what it
// advertises as its credit; a guest that sends more than its credit is reset) and kChunk bytes towards the guest
// (nothing more is read from the host while the guest does not take it), control replies are
// capped at kMaxControlPackets, connections at kMaxConnections. A malformed packet ends only the
// connection it names; a guest that stops reading stalls only its own connections.
//
// Only on the thread running `io` (the backend's event loop).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/vsock/SplitVirtqueue.h"
#include "platform/vsock/VsockPacket.h"

namespace platform::vsock {

// The first byte on a host connection: the guest accepted it. Unix sockets connect at once, so
// without it the host could not tell an accepted connection from one the guest will refuse.
inline constexpr char kConnectionAccepted = 1;

struct VsockDeviceOptions {
  std::uint64_t guestCid = 3;
  std::uint64_t hostCid = 2;
  std::filesystem::path socketDirectory;
  std::vector<std::uint32_t> ports;
  std::uint32_t bufferSize = 256 * 1024;
  // How long the guest has to answer a connection request or to finish closing one.
  std::chrono::milliseconds answerTimeout{5000};
};

class VsockDevice {
 public:
  static constexpr std::uint32_t kChunk = 64 * 1024;
  static constexpr std::size_t kMaxControlPackets = 1024;
  static constexpr std::size_t kMaxConnections = 256;

  // Listens on the port sockets (replacing stale files). `rx` and `tx` are the device's receive
  // and transmit queues and must outlive it. Throws boost::system::system_error when a socket
  // cannot be made.
  VsockDevice(boost::asio::io_context& io, VsockDeviceOptions options, SplitVirtqueue& rx, SplitVirtqueue& tx);
  // Closes every connection and removes the port sockets.
  ~VsockDevice();
  VsockDevice(const VsockDevice&) = delete;
  VsockDevice& operator=(const VsockDevice&) = delete;

  // The guest made packets available on the transmit queue.
  void transmitKicked();
  // The guest made receive buffers available.
  void receiveKicked();
  // The guest's driver went away (the front end reset or disconnected): every connection ends.
  void reset();

  std::size_t connectionCount() const { return connections_.size(); }
  const VsockDeviceOptions& options() const { return options_; }

 private:
  using Socket = boost::asio::local::stream_protocol::socket;
  using Acceptor = boost::asio::local::stream_protocol::acceptor;
  enum class State { connecting, established };
  struct Connection {
    Connection(boost::asio::io_context& io, Socket s) : socket(std::move(s)), deadline(io) {}
    Socket socket;
    boost::asio::steady_timer deadline;
    std::uint32_t hostPort = 0;
    std::uint32_t guestPort = 0;
    State state = State::connecting;
    bool announced = false;  // our REQUEST has gone to the guest
    std::uint32_t peerBufAlloc = 0;
    std::uint32_t peerFwdCnt = 0;
    std::uint32_t txCnt = 0;   // bytes sent to the guest
    std::uint32_t rxCnt = 0;   // bytes received from the guest
    std::uint32_t fwdCnt = 0;  // bytes from the guest written to the host
    std::uint32_t reportedFwdCnt = 0;
    std::vector<std::uint8_t> toGuest;  // read from the host, not yet in guest buffers
    std::size_t toGuestSent = 0;
    std::vector<std::uint8_t> toHost;  // from the guest, not yet written to the host
    bool readArmed = false;
    bool writeArmed = false;
    bool hostDone = false;        // the host sends no more (EOF seen)
    bool shutdownQueued = false;  // our SHUTDOWN(send) is queued or sent
    bool guestDone = false;       // the guest sends no more
    bool creditUpdateQueued = false;
    bool waitingToSend = false;   // in sendQueue_
  };
  struct Control {
    std::uint32_t hostPort;
    std::uint32_t guestPort;
    VsockOp op;
    std::uint32_t flags;
  };

  void accept(Acceptor& acceptor, std::uint32_t guestPort);
  void handlePacket(const VsockHeader& header, std::span<const std::uint8_t> payload);
  void handleConnectionPacket(Connection& c, const VsockHeader& header, std::span<const std::uint8_t> payload);
  void queueControl(const Control& control);
  void resetConnection(std::uint32_t hostPort);
  void removeConnection(std::uint32_t hostPort);
  std::uint32_t credit(const Connection& c) const;
  void armRead(Connection& c);
  void readFromHost(std::uint32_t hostPort);
  void armWrite(Connection& c);
  void writeToHost(std::uint32_t hostPort);
  void afterWrite(Connection& c);
  void markWaitingToSend(Connection& c);
  void startDeadline(Connection& c);
  bool sendOne();
  VsockHeader headerFor(std::uint32_t hostPort, std::uint32_t guestPort, VsockOp op) const;
  std::uint32_t freeHostPort();

  boost::asio::io_context& io_;
  VsockDeviceOptions options_;
  SplitVirtqueue& rx_;
  SplitVirtqueue& tx_;
  std::vector<std::unique_ptr<Acceptor>> acceptors_;
  std::map<std::uint32_t, std::unique_ptr<Connection>> connections_;  // by host port
  std::deque<Control> control_;
  std::deque<std::uint32_t> sendQueue_;  // host ports with bytes for the guest
  std::uint32_t nextHostPort_ = 49152;
  std::vector<std::uint8_t> packet_;  // scratch: one packet from the guest
};

}  // namespace platform::vsock
