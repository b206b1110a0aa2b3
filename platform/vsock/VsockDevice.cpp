/*
 * Carries stream connections between unix sockets on the host and a guest, driven by queue kicks
 * and by socket and timer events. Guest packets pass through transmitKicked, handlePacket and
 * handleConnectionPacket into toHost, which writeToHost drains. Host bytes are read into toGuest
 * by readFromHost, and the connection's port waits in sendQueue_ until sendOne copies them into a
 * receive buffer. Control packets wait in control_ and go out first. Handlers and queues name a
 * connection by its host port, because resetConnection and removeConnection destroy it and leave
 * references to it dangling.
 */
#include "platform/vsock/VsockDevice.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <boost/asio/error.hpp>

namespace platform::vsock {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Copies `bytes` into the scatter list `out` from byte `offset` on; returns how many fitted.
std::size_t scatter(const std::vector<std::span<std::uint8_t>>& out, std::size_t offset,
                    std::span<const std::uint8_t> bytes) {
  std::size_t copied = 0;
  for (const auto& buffer : out) {
    if (copied == bytes.size()) break;
    // Buffers wholly before the offset are skipped: with offset 10 and buffers of 4 and 20 bytes,
    // the first leaves an offset of 6 and copying starts at byte 6 of the second.
    if (offset >= buffer.size()) {
      offset -= buffer.size();
      continue;
    }
    const std::size_t n = std::min(buffer.size() - offset, bytes.size() - copied);
    std::memcpy(buffer.data() + offset, bytes.data() + copied, n);
    copied += n;
    offset = 0;
  }
  return copied;
}

}  // namespace

VsockDevice::VsockDevice(asio::io_context& io, VsockDeviceOptions options, SplitVirtqueue& rx, SplitVirtqueue& tx)
    : io_(io), options_(std::move(options)), rx_(rx), tx_(tx) {
  for (const std::uint32_t port : options_.ports) {
    const std::filesystem::path path = options_.socketDirectory / ("vsock-" + std::to_string(port) + ".sock");
    std::error_code ignored;
    // Binding a unix socket fails while its path exists, so a leftover file has to go first.
    std::filesystem::remove(path, ignored);
    // Held by pointer because the pending accept keeps a reference to the acceptor, which must
    // stay put when the vector grows.
    auto acceptor = std::make_unique<Acceptor>(io_, asio::local::stream_protocol::endpoint(path.string()));
    accept(*acceptor, port);
    acceptors_.push_back(std::move(acceptor));
  }
}

VsockDevice::~VsockDevice() {
  connections_.clear();
  for (const auto& acceptor : acceptors_) {
    error_code ignored;
    // The path has to be read before the close, since a closed acceptor has no local endpoint left
    // to ask.
    const std::string path = acceptor->local_endpoint(ignored).path();
    acceptor->close(ignored);
    std::error_code removeIgnored;
    if (!path.empty()) std::filesystem::remove(path, removeIgnored);
  }
}

void VsockDevice::accept(Acceptor& acceptor, std::uint32_t guestPort) {
  acceptor.async_accept([this, &acceptor, guestPort](const error_code& error, Socket socket) {
    // Closing the acceptor ends the wait with this error, and the handler may then run after the
    // device is gone, so it must return before touching any member.
    if (error == asio::error::operation_aborted) return;
    // Over the limit, the new socket is simply closed when the handler returns, and accepting goes
    // on.
    if (!error && connections_.size() < kMaxConnections) {
      error_code ignored;
      // The reads and writes below must report would_block instead of stalling the event loop.
      socket.non_blocking(true, ignored);
      auto c = std::make_unique<Connection>(io_, std::move(socket));
      c->hostPort = freeHostPort();
      c->guestPort = guestPort;
      Connection& connection = *c;
      connections_.emplace(c->hostPort, std::move(c));
      startDeadline(connection);
      queueControl({connection.hostPort, guestPort, VsockOp::request, 0});
      receiveKicked();
    }
    accept(acceptor, guestPort);
  });
}

// Cycles through 49152 to 65535, which is 16384 ports. With at most kMaxConnections (256) in use
// the search ends, and a port just released is not handed out again until the others have had
// their turn.
std::uint32_t VsockDevice::freeHostPort() {
  while (connections_.count(nextHostPort_)) nextHostPort_ = nextHostPort_ == 65535 ? 49152 : nextHostPort_ + 1;
  const std::uint32_t port = nextHostPort_;
  nextHostPort_ = nextHostPort_ == 65535 ? 49152 : nextHostPort_ + 1;
  return port;
}

// Serves both the wait for an answer and the wait for the guest to finish closing. Setting a new
// expiry cancels the earlier wait, so a connection has one deadline at a time.
void VsockDevice::startDeadline(Connection& c) {
  c.deadline.expires_after(options_.answerTimeout);
  c.deadline.async_wait([this, hostPort = c.hostPort](const error_code& error) {
    if (!error) resetConnection(hostPort);
  });
}

VsockHeader VsockDevice::headerFor(std::uint32_t hostPort, std::uint32_t guestPort, VsockOp op) const {
  VsockHeader h;
  h.srcCid = options_.hostCid;
  h.dstCid = options_.guestCid;
  h.srcPort = hostPort;
  h.dstPort = guestPort;
  h.op = op;
  h.bufAlloc = options_.bufferSize;
  // A RST usually goes out after its connection was removed; fwdCnt then keeps the header's
  // default.
  if (auto it = connections_.find(hostPort); it != connections_.end()) h.fwdCnt = it->second->fwdCnt;
  return h;
}

void VsockDevice::queueControl(const Control& control) {
  if (control_.size() >= kMaxControlPackets) return;  // the guest is not reading; replies are best effort
  control_.push_back(control);
}

// Unsigned arithmetic keeps this right when the counters wrap: txCnt 10 and peerFwdCnt 4294967290
// give 16 bytes in flight. If the guest shrinks its buffer below what is in flight, the credit is
// 0 and not a huge number.
std::uint32_t VsockDevice::credit(const Connection& c) const {
  const std::uint32_t inFlight = c.txCnt - c.peerFwdCnt;
  return inFlight >= c.peerBufAlloc ? 0 : c.peerBufAlloc - inFlight;
}

void VsockDevice::resetConnection(std::uint32_t hostPort) {
  auto it = connections_.find(hostPort);
  if (it == connections_.end()) return;
  // Both values are copied out because the removal destroys the connection.
  const bool guestKnows = it->second->announced;
  const std::uint32_t guestPort = it->second->guestPort;
  removeConnection(hostPort);
  // Queued only after the removal, which would otherwise erase this RST along with the port's
  // other control packets.
  if (guestKnows) queueControl({hostPort, guestPort, VsockOp::rst, 0});
  receiveKicked();
}

// Whatever was still queued for the connection goes with it: a request the guest never saw must
// not reach it after the host has given up.
void VsockDevice::removeConnection(std::uint32_t hostPort) {
  connections_.erase(hostPort);
  // sendOne looks up each port in this queue with at(), so a port without a connection must never
  // stay here.
  std::erase(sendQueue_, hostPort);
  std::erase_if(control_, [hostPort](const Control& c) { return c.hostPort == hostPort; });
}

// --- guest to host ---------------------------------------------------------------------------

void VsockDevice::transmitKicked() {
  while (std::optional<DescriptorChain> chain = tx_.pop()) {
    const std::uint64_t total = chain->readableBytes();
    bool valid = total >= VsockHeader::kSize && total <= VsockHeader::kSize + kChunk;
    if (valid) {
      // The packet is gathered into the device's own buffer, since the guest can still change
      // shared memory while it is being examined. That also lets the chain go back before the
      // packet is handled.
      packet_.resize(total);
      std::size_t at = 0;
      for (const auto& b : chain->readable) {
        std::memcpy(packet_.data() + at, b.data(), b.size());
        at += b.size();
      }
    }
    tx_.push(chain->head, 0);
    if (!valid) continue;  // without a readable header there is no one to answer
    const VsockHeader header = *VsockHeader::parse(packet_);
    handlePacket(header, std::span<const std::uint8_t>(packet_).subspan(VsockHeader::kSize));
  }
  tx_.notify();
  receiveKicked();
}

void VsockDevice::handlePacket(const VsockHeader& h, std::span<const std::uint8_t> payload) {
  if (h.srcCid != options_.guestCid || h.dstCid != options_.hostCid) return;  // not between us
  auto it = connections_.find(h.dstPort);
  // Both ports must match; a packet with the right host port but another guest port counts as
  // unknown.
  const bool known = it != connections_.end() && it->second->guestPort == h.srcPort;
  const bool wellFormed = h.type == kVsockTypeStream && h.len == payload.size();
  if (!known || !wellFormed) {
    if (known) resetConnection(h.dstPort);
    else if (h.op != VsockOp::rst) queueControl({h.dstPort, h.srcPort, VsockOp::rst, 0});
    return;
  }
  handleConnectionPacket(*it->second, h, payload);
}

void VsockDevice::handleConnectionPacket(Connection& c, const VsockHeader& h, std::span<const std::uint8_t> payload) {
  // Taken before the packet's values replace the old ones, so that growth can be seen. With txCnt
  // 100, a guest buffer of 100 and fwd_cnt going from 0 to 60, credit rises from 0 to 60 and
  // reading from the host resumes.
  const std::uint32_t creditBefore = credit(c);
  c.peerBufAlloc = h.bufAlloc;
  c.peerFwdCnt = h.fwdCnt;
  switch (h.op) {
    case VsockOp::response:
      if (c.state != State::connecting) return resetConnection(c.hostPort);
      c.state = State::established;
      c.deadline.cancel();
      // A fresh socket always has room for the one byte that tells the host it was accepted.
      if (::send(c.socket.native_handle(), &kConnectionAccepted, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1) {
        return resetConnection(c.hostPort);
      }
      armRead(c);
      break;
    case VsockOp::rst:
      // The guest has already dropped the connection, so no RST goes back.
      return removeConnection(c.hostPort);
    case VsockOp::shutdown:
      if (h.flags & kShutdownReceive) {
        c.hostDone = true;  // nothing more goes to the guest
        c.toGuest.clear();
        c.toGuestSent = 0;
      }
      if (h.flags & kShutdownSend) c.guestDone = true;
      // Done both ways: the connection ends, and nothing of it may be touched after that.
      if (c.hostDone && c.guestDone && c.toHost.empty()) return resetConnection(c.hostPort);
      // Closes the host's side now if toHost is empty; otherwise writeToHost does it after the
      // last byte.
      if (h.flags & kShutdownSend) afterWrite(c);
      break;
    case VsockOp::rw:
      if (c.state != State::established || c.guestDone) return resetConnection(c.hostPort);
      // The guest may have at most our buffer in flight, counted from the fwd_cnt we last told it;
      // this also bounds what waits for the host.
      if (c.rxCnt - c.reportedFwdCnt + payload.size() > options_.bufferSize) return resetConnection(c.hostPort);
      c.rxCnt += static_cast<std::uint32_t>(payload.size());
      c.toHost.insert(c.toHost.end(), payload.begin(), payload.end());
      // The packet's fwd_cnt may give credit back. Armed first: writing to the host may end the
      // connection, and nothing of it may be touched after that.
      if (credit(c) > creditBefore) armRead(c);
      return writeToHost(c.hostPort);
    case VsockOp::creditRequest:
      // One queued update is enough, because its fwd_cnt is filled in when it is sent.
      if (!c.creditUpdateQueued) {
        c.creditUpdateQueued = true;
        queueControl({c.hostPort, c.guestPort, VsockOp::creditUpdate, 0});
      }
      break;
    case VsockOp::creditUpdate:
      break;
    default:
      return resetConnection(c.hostPort);
  }
  if (c.state == State::established && credit(c) > creditBefore) armRead(c);
}

void VsockDevice::armWrite(Connection& c) {
  if (c.writeArmed) return;
  c.writeArmed = true;
  c.socket.async_wait(Socket::wait_write, [this, hostPort = c.hostPort](const error_code& error) {
    if (error == asio::error::operation_aborted) return;
    auto it = connections_.find(hostPort);
    if (it == connections_.end()) return;
    // Cleared first, as writeToHost does nothing while a wait is armed.
    it->second->writeArmed = false;
    writeToHost(hostPort);
    // The write may have queued a credit update or a RST, and no queue kick need follow to send
    // it.
    receiveKicked();
  });
}

void VsockDevice::writeToHost(std::uint32_t hostPort) {
  Connection& c = *connections_.at(hostPort);
  // While a wait is armed, new bytes just join the end of toHost and go out in order when it
  // fires.
  if (c.toHost.empty() || c.writeArmed) return;
  error_code error;
  const std::size_t n = c.socket.write_some(asio::buffer(c.toHost), error);
  if (error == asio::error::would_block || error == asio::error::try_again) return armWrite(c);
  if (error) return resetConnection(hostPort);  // the host went away
  c.toHost.erase(c.toHost.begin(), c.toHost.begin() + static_cast<std::ptrdiff_t>(n));
  // Only bytes the host's socket has taken count as forwarded, so a slow host holds the guest back
  // through its credit.
  c.fwdCnt += static_cast<std::uint32_t>(n);
  // Tells the guest once a quarter of the buffer has been freed since the last report, 65536 bytes
  // with the default 262144, instead of after each write.
  if (c.fwdCnt - c.reportedFwdCnt >= options_.bufferSize / 4 && !c.creditUpdateQueued) {
    c.creditUpdateQueued = true;
    queueControl({c.hostPort, c.guestPort, VsockOp::creditUpdate, 0});
  }
  if (!c.toHost.empty()) return armWrite(c);
  afterWrite(c);
}

void VsockDevice::afterWrite(Connection& c) {
  // The host must see the end of the stream only after the guest's last byte, so the shutdown
  // waits for toHost to drain.
  if (!c.guestDone || !c.toHost.empty()) return;
  error_code ignored;
  c.socket.shutdown(Socket::shutdown_send, ignored);
  if (c.hostDone) resetConnection(c.hostPort);
}

// --- host to guest ---------------------------------------------------------------------------

void VsockDevice::armRead(Connection& c) {
  // One chunk is held at a time and nothing is read without credit, so a guest that does not read
  // leaves the host's bytes waiting in the socket.
  if (c.readArmed || c.hostDone || c.state != State::established || !c.toGuest.empty() || credit(c) == 0) return;
  c.readArmed = true;
  c.socket.async_wait(Socket::wait_read, [this, hostPort = c.hostPort](const error_code& error) {
    if (error == asio::error::operation_aborted) return;
    auto it = connections_.find(hostPort);
    if (it == connections_.end()) return;
    it->second->readArmed = false;
    readFromHost(hostPort);
  });
}

void VsockDevice::readFromHost(std::uint32_t hostPort) {
  Connection& c = *connections_.at(hostPort);
  // Credit is checked again because the guest may have lowered it since the wait was armed.
  // Limiting the read to it here means sendOne can send all of toGuest without another check.
  const std::uint32_t room = std::min(credit(c), kChunk);
  if (room == 0 || !c.toGuest.empty() || c.hostDone) return;
  c.toGuest.resize(room);
  error_code error;
  const std::size_t n = c.socket.read_some(asio::buffer(c.toGuest), error);
  c.toGuest.resize(error ? 0 : n);
  c.toGuestSent = 0;
  if (error == asio::error::would_block || error == asio::error::try_again) return armRead(c);
  if (error == asio::error::eof) {
    // toGuest is empty at this point, which makes sendOne send a SHUTDOWN when the connection's
    // turn comes.
    c.hostDone = true;
  } else if (error) {
    return resetConnection(hostPort);
  }
  markWaitingToSend(c);
  receiveKicked();
}

void VsockDevice::markWaitingToSend(Connection& c) {
  // The flag keeps a port in the queue at most once.
  if (c.waitingToSend) return;
  c.waitingToSend = true;
  sendQueue_.push_back(c.hostPort);
}

void VsockDevice::receiveKicked() {
  bool sent = false;
  // Checks for work before taking a chain, as a popped buffer must be returned whether or not it
  // was filled.
  while (rx_.hasAvailable() && (!control_.empty() || !sendQueue_.empty())) {
    if (!sendOne()) break;
    sent = true;
  }
  if (sent) rx_.notify();
}

// Sends one control packet, or the next piece of one connection's data, or its SHUTDOWN once
// the host is done. Returns false when no receive buffer could be had.
bool VsockDevice::sendOne() {
  std::optional<DescriptorChain> chain = rx_.pop();
  if (!chain) return false;
  std::uint8_t header[VsockHeader::kSize];
  std::uint32_t written = 0;
  if (chain->writableBytes() < VsockHeader::kSize) {
    rx_.push(chain->head, 0);  // too small to hold a header: the guest's fault, skip it
    return true;
  }
  if (!control_.empty()) {
    const Control control = control_.front();
    control_.pop_front();
    VsockHeader h = headerFor(control.hostPort, control.guestPort, control.op);
    h.flags = control.flags;
    if (auto it = connections_.find(control.hostPort); it != connections_.end()) {
      if (control.op == VsockOp::creditUpdate) it->second->creditUpdateQueued = false;
      // From here on the guest knows the connection, so ending it calls for a RST.
      if (control.op == VsockOp::request) it->second->announced = true;
      // Each header carries fwd_cnt, so what the guest was last told moves with it; the check on
      // incoming data counts from this value.
      it->second->reportedFwdCnt = it->second->fwdCnt;
    }
    h.serialize(header);
    written = static_cast<std::uint32_t>(scatter(chain->writable, 0, header));
  } else {
    const std::uint32_t hostPort = sendQueue_.front();
    sendQueue_.pop_front();
    Connection& c = *connections_.at(hostPort);
    c.waitingToSend = false;
    const std::size_t pending = c.toGuest.size() - c.toGuestSent;
    VsockHeader h = headerFor(c.hostPort, c.guestPort, VsockOp::rw);
    if (pending > 0) {
      // The subtraction cannot wrap, since chains smaller than a header were turned away above.
      // With 65536 bytes pending and 4096 bytes of room after the header, 4096 go now and the rest
      // wait for later turns.
      const std::size_t n = std::min<std::uint64_t>(pending, chain->writableBytes() - VsockHeader::kSize);
      h.len = static_cast<std::uint32_t>(n);
      h.serialize(header);
      scatter(chain->writable, 0, header);
      scatter(chain->writable, VsockHeader::kSize, std::span(c.toGuest).subspan(c.toGuestSent, n));
      written = static_cast<std::uint32_t>(VsockHeader::kSize + n);
      c.toGuestSent += n;
      c.txCnt += static_cast<std::uint32_t>(n);
      if (c.toGuestSent == c.toGuest.size()) {
        c.toGuest.clear();
        c.toGuestSent = 0;
      }
    } else {
      h.op = VsockOp::shutdown;
      h.flags = kShutdownSend;
      c.shutdownQueued = true;
      h.serialize(header);
      written = static_cast<std::uint32_t>(scatter(chain->writable, 0, header));
    }
    c.reportedFwdCnt = c.fwdCnt;
    if (!c.toGuest.empty() || (c.hostDone && !c.shutdownQueued)) {
      // Rejoining at the back lets connections take turns, one buffer each.
      markWaitingToSend(c);
    } else if (c.hostDone) {
      startDeadline(c);  // the guest has a while to finish its side
    } else {
      armRead(c);
    }
  }
  rx_.push(chain->head, written);
  return true;
}

// No RST is queued, as the driver that would read it is gone. Both queues are emptied with the
// connections so that no port in them outlives its connection, while the port sockets keep
// listening.
void VsockDevice::reset() {
  connections_.clear();
  sendQueue_.clear();
  control_.clear();
}

}  // namespace platform::vsock
