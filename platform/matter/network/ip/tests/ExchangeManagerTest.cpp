// The message layer over loopback against a bare UDP socket playing the peer: acknowledgements,
// retransmission until the peer answers or MRP gives up, and datagrams dropped and counted.

#include <gtest/gtest.h>

#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/logging/LogCapture.h"
#include "platform/matter/network/ip/ExchangeManager.h"

namespace matter::ip {
namespace {

// Each test runs an ExchangeManager and a hand-driven UDP peer on ::1 in one process, so it
// decides exactly which counters, flags and keys the manager sees. The manager handles its socket
// in the background: tests block in receive or waitForAck, or poll the drop counters for a bounded
// time. The counter checks are mostly exact, so each datagram a test sends has to be accounted for
// in them. The 20 ms values here keep the retransmission tests short.
constexpr MrpParameters kFast{Milliseconds(20), Milliseconds(20), Milliseconds(4000)};

// A peer that speaks the unsecured session by hand.
struct RawPeer {
  // Must stay declared before address: members are initialised in declaration order, and address
  // asks this socket for its port.
  UdpSocket socket;
  IpEndpoint address = *IpEndpoint::parse("::1", socket.localPort());

  // The next datagram within `timeout`, decoded; false when none came.
  bool next(PacketHeader& packet, PayloadHeader& payload, Bytes& body, IpEndpoint& from,
            Milliseconds timeout = Milliseconds(2000)) {
    // Waiting here is what bounds the call. poll gives 0 on timeout and a negative value on error,
    // and both count as no datagram.
    pollfd fd{socket.fd(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    auto datagram = socket.receive();
    // packetLength is where the payload header starts in the datagram, payloadLength where the
    // body starts within what follows. A datagram that does not decode returns false just as
    // silence does, so loops over next() end on either.
    size_t packetLength = 0, payloadLength = 0;
    if (!datagram || !decodePacketHeader(datagram->second, packet, packetLength).ok()) return false;
    auto rest = std::span(datagram->second).subspan(packetLength);
    if (!decodePayloadHeader(rest, payload, payloadLength).ok()) return false;
    body.assign(rest.begin() + static_cast<std::ptrdiff_t>(payloadLength), rest.end());
    from = datagram->first;
    return true;
  }

  void send(const IpEndpoint& to, PacketHeader packet, const PayloadHeader& payload, const Bytes& body = {}) {
    // Packet header, payload header and body go into one buffer in wire order. Nothing is
    // encrypted, so this serves the unsecured session only; the secure tests build their datagrams
    // themselves.
    Bytes datagram;
    encodePacketHeader(packet, datagram);
    encodePayloadHeader(payload, datagram);
    datagram.insert(datagram.end(), body.begin(), body.end());
    socket.send(to, datagram);
  }
};

TEST(ExchangeManagerTest, RetransmitsUntilAnsweredThenAcknowledgesTheAnswer) {
  RawPeer peer;
  ExchangeManager manager;
  auto exchange = manager.newExchange(manager.unsecuredSession(peer.address, kFast));
  ASSERT_TRUE(exchange->send(kSecureChannelProtocol, 0x20, Bytes{0xAB}).ok());

  PacketHeader first, packet;
  PayloadHeader firstPayload, payload;
  Bytes body;
  IpEndpoint from;
  ASSERT_TRUE(peer.next(first, firstPayload, body, from));
  EXPECT_EQ(Bytes{0xAB}, body);
  EXPECT_TRUE(firstPayload.initiator() && firstPayload.needsAck());
  ASSERT_TRUE(peer.next(packet, payload, body, from)) << "no retransmission";
  EXPECT_EQ(first.messageCounter, packet.messageCounter) << "a retransmission repeats its counter";

  PacketHeader answer;
  answer.messageCounter = 1000;
  answer.destinationNodeId = first.sourceNodeId;
  PayloadHeader answerPayload;
  answerPayload.exchangeFlags = kExchangeReliable;
  answerPayload.opcode = 0x21;
  answerPayload.exchangeId = firstPayload.exchangeId;
  answerPayload.ackCounter = first.messageCounter;
  peer.send(from, answer, answerPayload, Bytes{0xCD});
  peer.send(from, answer, answerPayload, Bytes{0xCD});  // a duplicate, as a lost ack would cause

  Message message;
  ASSERT_TRUE(exchange->receive(message, Milliseconds(2000)).ok());
  EXPECT_EQ(0x21, message.header.opcode);
  EXPECT_EQ(Bytes{0xCD}, message.payload);
  EXPECT_EQ(Error(errors::kTimeout), exchange->receive(message, Milliseconds(100))) << "duplicate delivered";

  // The answer is acknowledged (the duplicate at once); the first send is no longer retransmitted.
  // A retransmission may be on its way before the answer was taken, but none comes after an ack:
  // the answer is taken before either ack is sent, and one socket sends all of them in order.
  int acks = 0;
  while (peer.next(packet, payload, body, from, Milliseconds(400))) {
    if (payload.opcode == 0x10) {
      EXPECT_EQ(1000u, payload.ackCounter);
      ++acks;
    } else if (acks > 0) {
      EXPECT_NE(first.messageCounter, packet.messageCounter) << "retransmitted after its ack";
    }
  }
  EXPECT_LE(1, acks);
  EXPECT_EQ(1u, manager.dropCounters().duplicate);
}

TEST(ExchangeManagerTest, GivesUpAfterTheLastRetransmission) {
  RawPeer peer;
  ExchangeManager manager;
  auto exchange = manager.newExchange(manager.unsecuredSession(peer.address, kFast));
  ASSERT_TRUE(exchange->send(kSecureChannelProtocol, 0x20, Bytes{1}).ok());
  Message message;
  // The peer neither reads nor answers, so its socket queues the transmissions until the loop
  // below counts them.
  EXPECT_EQ(Error(errors::kTimeout), exchange->receive(message, Milliseconds(10000)));
  int transmissions = 0;
  PacketHeader packet;
  PayloadHeader payload;
  Bytes body;
  IpEndpoint from;
  while (peer.next(packet, payload, body, from, Milliseconds(50))) ++transmissions;
  // The first send and four retransmissions.
  EXPECT_EQ(5, transmissions);
  // An exchange that has given up stays failed: a later send reports the same timeout.
  EXPECT_EQ(Error(errors::kTimeout), exchange->send(kSecureChannelProtocol, 0x20, Bytes{2}));
}

// A secure session with the raw peer, whose messages to us are sealed under 0x11 bytes.
SecureSessionParameters addSecureSession(ExchangeManager& manager, const RawPeer& peer) {
  // Registers the session directly, with no handshake. The caller gets the parameters back because
  // it needs the allocated session id for its packet headers, and the key and node id for sealing.
  SecureSessionParameters secure;
  secure.peer = peer.address;
  secure.localSessionId = manager.allocateSessionId();
  secure.peerSessionId = 9;
  secure.receiveKey.fill(0x11);
  secure.peerNodeId = 0x42;
  manager.addSecureSession(secure);
  return secure;
}

TEST(ExchangeManagerTest, BadDatagramsAreDroppedAndCounted) {
  RawPeer peer;
  ExchangeManager manager;
  const IpEndpoint controller = *IpEndpoint::parse("::1", manager.localPort());
  const SecureSessionParameters secure = addSecureSession(manager, peer);

  // The last two rows differ only in the fourth byte, 0x00 against 0x01, yet they are counted
  // differently: the first as an unknown session, the second as malformed.
  struct Row {
    const char* why;
    Bytes datagram;
  } rows[] = {
      {"empty", {}},
      {"truncated header", {0x04, 0x00, 0x00, 0x00, 0x01}},
      {"random bytes", {0x9F, 0x33, 0x21, 0x00, 0xAB, 0x10, 0xFE}},
      {"unknown session id", {0x00, 0x34, 0x12, 0x00, 1, 0, 0, 0, 0xAA, 0xBB}},
      {"group session", {0x00, 0x34, 0x12, 0x01, 1, 0, 0, 0, 0xAA, 0xBB}},
  };
  for (const Row& row : rows) peer.socket.send(controller, row.datagram);
  // A message on the secure session under the wrong key, then an oversized one.
  PacketHeader packet;
  // A valid header naming a session that exists, so these two datagrams get as far as decryption
  // and fail there.
  packet.sessionId = secure.localSessionId;
  // Both forged datagrams carry counter 5, yet neither is expected as a duplicate: a message that
  // fails decryption must not use up its counter.
  packet.messageCounter = 5;
  Bytes forged;
  encodePacketHeader(packet, forged);
  forged.resize(forged.size() + 40, 0x5A);
  peer.socket.send(controller, forged);
  // Growing the buffer keeps the valid header at its front and only lengthens the filler.
  forged.resize(60000, 0x5A);
  peer.socket.send(controller, forged);

  DropCounters drops;
  // Waits at most about a second (100 times 10 ms) and stops once seven drops are counted. If some
  // never come, the checks below fail instead of the test hanging.
  for (int i = 0; i < 100 && drops.total() < 7; ++i) {
    std::this_thread::sleep_for(Milliseconds(10));
    drops = manager.dropCounters();
  }
  // Of the seven datagrams, the empty, truncated, random and group ones are malformed, one names
  // an unknown session, and the two forged ones fail decryption.
  EXPECT_EQ(4u, drops.malformed);
  EXPECT_EQ(1u, drops.unknownSession);
  EXPECT_EQ(2u, drops.failedDecryption);
  EXPECT_EQ(7u, drops.total());
}

TEST(ExchangeManagerTest, AReplayedSecureMessageIsCountedAndNotDeliveredTwice) {
  RawPeer peer;
  ExchangeManager manager;
  const IpEndpoint controller = *IpEndpoint::parse("::1", manager.localPort());
  const SecureSessionParameters secure = addSecureSession(manager, peer);
  std::mutex mutex;
  int started = 0;
  manager.setUnsolicitedHandler([&](std::unique_ptr<Exchange>, Message) {
    // The handler runs on the manager's side while the test thread reads the count, so both take
    // the lock.
    std::lock_guard lock(mutex);
    ++started;
  });

  // A report the peer starts, sealed as the peer would seal it.
  PacketHeader packet;
  packet.sessionId = secure.localSessionId;
  packet.messageCounter = 500;
  Bytes datagram;
  encodePacketHeader(packet, datagram);
  PayloadHeader payload;
  // The initiator flag makes this open a new exchange, which is what reaches the handler. Without
  // the reliable flag no acknowledgement is asked for.
  payload.exchangeFlags = kExchangeInitiator;
  payload.opcode = 0x05;
  payload.exchangeId = 3;
  payload.protocolId = kInteractionModelProtocol;
  Bytes body;
  encodePayloadHeader(payload, body);
  // The encoded header is passed in as well as the body, so it has to be complete before sealing.
  // The body is sealed in place and only then appended.
  ASSERT_TRUE(encryptPayload(secure.receiveKey, packet, secure.peerNodeId, datagram, body).ok());
  datagram.insert(datagram.end(), body.begin(), body.end());
  // Byte for byte the same datagram: one delivery and two duplicates.
  for (int i = 0; i < 3; ++i) peer.socket.send(controller, datagram);

  for (int i = 0; i < 100 && manager.dropCounters().duplicate < 2; ++i) std::this_thread::sleep_for(Milliseconds(10));
  EXPECT_EQ(2u, manager.dropCounters().duplicate);
  // The replays carry a valid seal, so they must be refused for their counter and not as failed
  // decryptions.
  EXPECT_EQ(0u, manager.dropCounters().failedDecryption);
  std::lock_guard lock(mutex);
  EXPECT_EQ(1, started);
}

// A peer's session set-up towards us: a session of its own that our answers name it in, gone
// with its exchange; standalone acknowledgements and messages of other protocols open none.
TEST(ExchangeManagerTest, APeerStartedUnsecuredSessionIsItsOwnAndGoesWithItsExchange) {
  RawPeer peer;
  ExchangeManager manager;
  const IpEndpoint controller = *IpEndpoint::parse("::1", manager.localPort());
  std::mutex mutex;
  std::vector<std::unique_ptr<Exchange>> started;
  manager.setUnsolicitedHandler([&](std::unique_ptr<Exchange> exchange, Message) {
    std::lock_guard lock(mutex);
    started.push_back(std::move(exchange));
  });
  // Our own set-up towards the same address, which the peer's must not land on.
  const SessionHandle ours = manager.unsecuredSession(peer.address, kFast);
  const auto opening = [&](uint64_t ephemeralNodeId, uint8_t opcode, uint8_t flags) {
    PacketHeader packet;
    packet.messageCounter = static_cast<uint32_t>(ephemeralNodeId);
    packet.sourceNodeId = ephemeralNodeId;
    PayloadHeader payload;
    payload.exchangeFlags = flags;
    payload.opcode = opcode;
    payload.exchangeId = 7;
    peer.send(controller, packet, payload, Bytes{0x15, 0x18});
  };
  const auto startedCount = [&] {
    std::lock_guard lock(mutex);
    return started.size();
  };
  const auto settle = [&](size_t count) {
    for (int i = 0; i < 100 && startedCount() < count; ++i) std::this_thread::sleep_for(Milliseconds(10));
  };

  opening(0xE1, 0x10, kExchangeInitiator);  // a standalone acknowledgement
  {
    PacketHeader packet;
    packet.messageCounter = 0xE0;
    packet.sourceNodeId = 0xE0;
    PayloadHeader request;
    request.exchangeFlags = kExchangeInitiator | kExchangeReliable;
    request.opcode = 0x02;  // an unsecured read request
    request.protocolId = kInteractionModelProtocol;
    peer.send(controller, packet, request, Bytes{0x15, 0x18});
  }
  opening(0xE2, 0x30, kExchangeInitiator | kExchangeReliable);
  settle(1);
  ASSERT_EQ(1u, startedCount());
  const SessionHandle theirs = started[0]->session();
  EXPECT_NE(ours, theirs);
  EXPECT_EQ(ours, manager.unsecuredSession(peer.address, kFast)) << "ours is still the one we use";
  ASSERT_TRUE(started[0]->send(kSecureChannelProtocol, 0x31, Bytes{0x01}).ok());
  PacketHeader packet;
  PayloadHeader payload;
  Bytes body;
  IpEndpoint from;
  ASSERT_TRUE(peer.next(packet, payload, body, from));
  EXPECT_EQ(std::optional<uint64_t>(0xE2), packet.destinationNodeId) << "the answer names the peer";
  EXPECT_FALSE(packet.sourceNodeId);
  EXPECT_EQ(std::optional<uint32_t>(0xE2), payload.ackCounter) << "and acknowledges its opening";

  // Acknowledged and dropped, the exchange takes its session with it.
  PacketHeader ack;
  ack.messageCounter = 0x1000;
  ack.sourceNodeId = 0xE2;
  PayloadHeader ackPayload;
  ackPayload.exchangeFlags = kExchangeInitiator;
  ackPayload.opcode = 0x10;
  ackPayload.exchangeId = 7;
  ackPayload.ackCounter = packet.messageCounter;
  peer.send(controller, ack, ackPayload);
  ASSERT_TRUE(started[0]->waitForAck(Milliseconds(2000)).ok());
  {
    std::lock_guard lock(mutex);
    started.clear();
  }
  EXPECT_FALSE(manager.peerOf(theirs)) << "the set-up's session outlived its exchange";
  EXPECT_TRUE(manager.peerOf(ours));
  EXPECT_EQ(2u, manager.dropCounters().unknownSession) << "the acknowledgement and the read request";
}

// A Sigma1-like opening from `peer` with its own ephemeral node id and exchange id.
void sendOpening(RawPeer& peer, const IpEndpoint& to, uint64_t ephemeralNodeId, uint16_t exchangeId) {
  PacketHeader packet;
  packet.messageCounter = 1;
  packet.sourceNodeId = ephemeralNodeId;
  PayloadHeader payload;
  payload.exchangeFlags = kExchangeInitiator | kExchangeReliable;
  payload.opcode = 0x30;
  payload.exchangeId = exchangeId;
  peer.send(to, packet, payload, Bytes{0x15, 0x18});
}

// Keeps the exchanges peers start, in order.
struct StartedExchanges {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Exchange>> exchanges;  // Protected by mutex

  void take(std::unique_ptr<Exchange> exchange) {
    std::lock_guard lock(mutex);
    exchanges.push_back(std::move(exchange));
    changed.notify_all();
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return exchanges.size() >= count; });
  }
};

// Sessions peers open are bounded per address and in all; the oldest gives way, its exchange
// failing, and every new opening is still taken.
TEST(ExchangeManagerTest, PeerOpenedSessionsAreBoundedPerAddressAndInAllTheOldestGivingWay) {
  ExchangeManager manager;
  const IpEndpoint controller = *IpEndpoint::parse("::1", manager.localPort());
  StartedExchanges started;
  manager.setUnsolicitedHandler([&](std::unique_ptr<Exchange> exchange, Message) { started.take(std::move(exchange)); });
  const auto alive = [&](size_t index) {
    std::lock_guard lock(started.mutex);
    return manager.peerOf(started.exchanges[index]->session()).has_value();
  };

  // One address opening six set-ups (as many ephemeral node ids): four are held, the oldest go.
  RawPeer one;
  for (uint64_t node = 1; node <= 6; ++node) sendOpening(one, controller, node, 7);
  ASSERT_TRUE(started.waitFor(6));
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(i >= 2, alive(i)) << "opening " << i;
  EXPECT_EQ(2u, manager.dropCounters().evicted);
  {
    std::lock_guard lock(started.mutex);
    EXPECT_EQ(Error(errors::kIncorrectState), started.exchanges[0]->send(kSecureChannelProtocol, 0x31, Bytes{1}))
        << "the exchange of an evicted session goes on";
  }

  // Many addresses: no more than 32 are held in all, the oldest going first.
  std::vector<std::unique_ptr<RawPeer>> many;
  for (int i = 0; i < 10; ++i) {
    many.push_back(std::make_unique<RawPeer>());
    for (uint64_t node = 1; node <= 3; ++node) sendOpening(*many.back(), controller, node, 9);
  }
  ASSERT_TRUE(started.waitFor(36));
  size_t held = 0;
  for (size_t i = 0; i < 36; ++i) held += alive(i) ? 1 : 0;
  EXPECT_EQ(32u, held);
  EXPECT_FALSE(alive(2)) << "the oldest of the first address went first";
  EXPECT_TRUE(alive(35));
  EXPECT_EQ(4u, manager.dropCounters().evicted);
}

// Towards a peer that never acknowledged: a reliable message goes out at most twice, a standalone
// acknowledgement counts in what it is sent, and it is sent no more than twice what it sent.
TEST(ExchangeManagerTest, APeerThatNeverAcknowledgesGetsNoMoreThanTwiceWhatItSent) {
  ExchangeManager manager;
  const IpEndpoint controller = *IpEndpoint::parse("::1", manager.localPort());
  StartedExchanges started;
  manager.setUnsolicitedHandler([&](std::unique_ptr<Exchange> exchange, Message) { started.take(std::move(exchange)); });
  const auto countArriving = [](RawPeer& peer) {
    PacketHeader packet;
    PayloadHeader payload;
    Bytes body;
    IpEndpoint from;
    int count = 0;
    while (peer.next(packet, payload, body, from, Milliseconds(2000))) ++count;  // MRP would go on well within that
    return count;
  };

  // Answered at once: the answer carries the acknowledgement and is retransmitted once.
  RawPeer prompt;
  sendOpening(prompt, controller, 0x51, 1);
  ASSERT_TRUE(started.waitFor(1));
  Message message;
  {
    std::lock_guard lock(started.mutex);
    ASSERT_TRUE(started.exchanges[0]->send(kSecureChannelProtocol, 0x31, Bytes{1}).ok());
  }
  EXPECT_EQ(2, countArriving(prompt));
  {
    std::lock_guard lock(started.mutex);
    EXPECT_EQ(Error(errors::kTimeout), started.exchanges[0]->receive(message, Milliseconds(0)))
        << "the exchange gave up after the retransmission";
  }

  // Answered late: the standalone acknowledgement went first, so the retransmission is held back.
  RawPeer slow;
  sendOpening(slow, controller, 0x52, 2);
  ASSERT_TRUE(started.waitFor(2));
  PacketHeader packet;
  PayloadHeader payload;
  Bytes body;
  IpEndpoint from;
  ASSERT_TRUE(slow.next(packet, payload, body, from));
  EXPECT_EQ(0x10, payload.opcode) << "the standalone acknowledgement";
  {
    std::lock_guard lock(started.mutex);
    ASSERT_TRUE(started.exchanges[1]->send(kSecureChannelProtocol, 0x31, Bytes{2}).ok());
  }
  EXPECT_EQ(1, countArriving(slow));
  EXPECT_EQ(1u, manager.dropCounters().withheld);

  // Closed with its answer unacknowledged, the exchange takes its session at once.
  RawPeer closed;
  sendOpening(closed, controller, 0x53, 3);
  ASSERT_TRUE(started.waitFor(3));
  SessionHandle session = 0;
  {
    std::lock_guard lock(started.mutex);
    session = started.exchanges[2]->session();
    ASSERT_TRUE(started.exchanges[2]->send(kSecureChannelProtocol, 0x31, Bytes{3}).ok());
    started.exchanges[2].reset();
  }
  EXPECT_FALSE(manager.peerOf(session));
  EXPECT_EQ(1, countArriving(closed));
}

// The counters that moved go to the log as one line per report interval, and quiet intervals
// log nothing.
TEST(ExchangeManagerTest, MovingDropCountersAreLoggedOncePerInterval) {
  ::platform::logging::LogCapture capture;
  ExchangeManager manager(0, Milliseconds(100));
  RawPeer peer;
  const IpEndpoint controller = *IpEndpoint::parse("::1", manager.localPort());
  for (int i = 0; i < 3; ++i) peer.socket.send(controller, Bytes{0x9F, 0x33});
  ASSERT_TRUE(capture.waitForText("dropped 3 datagrams in the last minute: malformed 3, unknown session 0, "
                                  "failed decryption 0, duplicate 0; evicted 0 set-up sessions, withheld 0 "
                                  "datagrams to unconfirmed peers",
                                  Milliseconds(10000)))
      << capture.text();
  std::this_thread::sleep_for(Milliseconds(350));  // quiet intervals
  peer.socket.send(controller, Bytes{0x00, 0x34, 0x12, 0x00, 1, 0, 0, 0, 0xAA, 0xBB});
  ASSERT_TRUE(capture.waitForText("dropped 1 datagrams in the last minute: malformed 0, unknown session 1,",
                                  Milliseconds(10000)))
      << capture.text();
  size_t lines = 0;
  for (const auto& line : capture.lines()) lines += line.message.starts_with("dropped ") ? 1 : 0;
  EXPECT_EQ(2u, lines) << capture.text();
}

}  // namespace
}  // namespace matter::ip
