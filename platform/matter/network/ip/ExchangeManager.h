#pragma once
// The message layer of the controller over one UDP socket: sessions (the unsecured session of a
// peer address and the secure sessions that PASE and CASE set up), exchanges on them, message
// counters, duplicate detection, and the reliable messaging protocol (acknowledgements, piggy-
// backed or standalone, and retransmission with exponential back-off). Datagrams that cannot be
// taken (malformed headers, unknown sessions, failed decryption, replayed counters) are dropped
// and counted; none ends the layer. What peers that have not set up a session can make us hold
// and send is bounded: the unsecured sessions they open (session set-ups only, one exchange each)
// per address and in all, the oldest given up first, and the datagrams sent to a peer that never
// acknowledged one of ours. While the counters move they are logged once a report interval.
//
// Thread safety: safe for concurrent use. One I/O thread of its own receives and retransmits;
// exchanges are driven from other threads (their receive() blocks). The unsolicited handler runs
// on the I/O thread. The manager must outlive every exchange it made.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/matter/network/ip/MessageCrypto.h"
#include "platform/matter/network/ip/MessageHeader.h"
#include "platform/matter/network/ip/ReceivedCounters.h"
#include "platform/matter/network/ip/UdpSocket.h"
#include "platform/posix/UniqueFd.h"

namespace matter::ip {

using Milliseconds = std::chrono::milliseconds;

// How often a peer wants retransmissions: its idle and active intervals and how long it stays
// active after it was heard.
struct MrpParameters {
  Milliseconds idleInterval{500};
  Milliseconds activeInterval{300};
  Milliseconds activeThreshold{4000};
};

// The keys and ids of a secure session, as PASE or CASE establish it.
struct SecureSessionParameters {
  IpEndpoint peer;
  uint16_t localSessionId = 0;
  uint16_t peerSessionId = 0;
  uint64_t localNodeId = 0;  // 0 for PASE
  uint64_t peerNodeId = 0;   // 0 for PASE
  SessionKey sendKey{};
  SessionKey receiveKey{};
  MrpParameters mrp;
  uint8_t fabricIndex = 0;  // the controller's index of the session's fabric; 0 for PASE
};

// A received message as an exchange delivers it.
struct Message {
  PayloadHeader header;
  Bytes payload;  // the application payload, after the payload header
};

// Counts of datagrams the layer dropped, by reason, and of what it gave up to stay bounded.
struct DropCounters {
  uint64_t malformed = 0;        // undecodable packet or payload header, unsupported flags
  uint64_t unknownSession = 0;   // a session id or unsecured peer this layer does not hold
  uint64_t failedDecryption = 0; // tag mismatch: wrong key or altered bytes
  uint64_t duplicate = 0;        // a counter seen before (acknowledged again when asked)
  // Not datagrams received, so not in total():
  uint64_t evicted = 0;   // peer-opened unsecured sessions given up for newer ones
  uint64_t withheld = 0;  // datagrams not sent to a peer that never acknowledged (reflection bound)
  uint64_t total() const { return malformed + unknownSession + failedDecryption + duplicate; }
};

// How often the drop counters are logged while they move.
inline constexpr Milliseconds kDropReportInterval{60000};

// A session as the layer names it: 0 is none.
using SessionHandle = uint32_t;

// Who is at the other end of a session: for a secure one its node id and the controller's
// fabric index of its fabric (both 0 for PASE); nothing for the unsecured session.
struct SessionPeer {
  bool secure = false;
  uint64_t nodeId = 0;
  uint8_t fabricIndex = 0;

  // An operational (CASE) session: secure and with a node on the other end.
  bool operational() const { return secure && nodeId != 0; }
};

class ExchangeManager;

// One exchange: a request and the responses on it. Sends are reliable; receive() waits for the
// next message. Thread safety: one thread drives an exchange at a time. Closed (its pending
// acknowledgement flushed) when dropped.
class Exchange {
 public:
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sends a message reliably (with a piggybacked acknowledgement of the last one received).
  // kIncorrectState when the session is gone or a reliable message is still unacknowledged;
  // kTimeout once an earlier message ran out of retransmissions.
  Error send(uint16_t protocolId, uint8_t opcode, std::span<const uint8_t> payload);
  // Waits up to `timeout` for the next message on the exchange. kTimeout when none comes in time
  // or when the last message sent ran out of retransmissions (the peer is gone).
  Error receive(Message& out, Milliseconds timeout);
  // Waits up to `timeout` until the last message sent is acknowledged; kTimeout otherwise.
  Error waitForAck(Milliseconds timeout);
  SessionHandle session() const { return session_; }

 private:
  friend class ExchangeManager;
  Exchange(ExchangeManager& manager, SessionHandle session, uint64_t key) : manager_(manager), session_(session), key_(key) {}
  ExchangeManager& manager_;
  SessionHandle session_;
  uint64_t key_;
};

class ExchangeManager {
 public:
  // Opens the socket on `port` (0: any) in the calling thread's network namespace and starts the
  // I/O thread, which logs the counters that moved once every `reportInterval`. Throws
  // std::system_error when the socket cannot be opened.
  explicit ExchangeManager(uint16_t port = 0, Milliseconds reportInterval = kDropReportInterval);
  // Stops and joins the I/O thread; exchanges still waiting are woken with kTimeout.
  ~ExchangeManager();
  // Does now what the destructor does first: ends the I/O thread (the unsolicited handler is not
  // called after this returns) and wakes every waiting exchange with kTimeout; later receives fail
  // at once. Sends still go out, unacknowledged. Idempotent; never on the I/O thread.
  void stop();
  ExchangeManager(const ExchangeManager&) = delete;
  ExchangeManager& operator=(const ExchangeManager&) = delete;

  uint16_t localPort() const { return socket_.localPort(); }

  // The unsecured session with `peer` (made on first use, with a fresh ephemeral node id).
  SessionHandle unsecuredSession(const IpEndpoint& peer, const MrpParameters& mrp = {});
  // A local session id not in use by any secure session (never 0).
  uint16_t allocateSessionId();
  // Adds a secure session; its local session id must come from allocateSessionId().
  SessionHandle addSecureSession(const SecureSessionParameters& parameters);
  // Forgets a session: its exchanges fail with kIncorrectState, its datagrams count as unknown.
  void removeSession(SessionHandle session);
  // Forgets a session that a peer opened, to make room for newer ones (counted as evicted).
  void evictSession(SessionHandle session);
  // Tells the peer of a secure session that it ends (a close-session status report, waiting up to
  // `ackTimeout` for its acknowledgement), then forgets it. Blocking; never on the I/O thread.
  void closeSession(SessionHandle session, Milliseconds ackTimeout = Milliseconds(2000));
  // The peer of a session, or nullopt when none is held.
  std::optional<IpEndpoint> peerOf(SessionHandle session) const;
  // Who the session is with (see SessionPeer), or nullopt when none is held.
  std::optional<SessionPeer> sessionPeer(SessionHandle session) const;

  // A new exchange that this side initiates on `session`; null when the session is unknown.
  std::unique_ptr<Exchange> newExchange(SessionHandle session);
  // Called on the I/O thread with each exchange a peer starts, and its first message; the handler
  // takes the exchange and must not block (hand it to another thread to receive on). Without a
  // handler such messages are acknowledged and dropped. An unsecured exchange that a peer starts
  // must be a session set-up (secure channel protocol; others count as unknown session); it gets
  // an unsecured session of its own, forgotten with its exchange. Such sessions are bounded per
  // peer address and in all; the oldest gives way to a new one (its exchange then fails). Until
  // the peer acknowledges a message of ours, a reliable message to it is retransmitted at most
  // once, everything sent to it stays within twice what it sent, and its session goes as soon as
  // the exchange is closed.
  void setUnsolicitedHandler(std::function<void(std::unique_ptr<Exchange>, Message)> handler);

  DropCounters dropCounters() const;

  // The longest a reliable message to a peer with `mrp` is retransmitted before the sender gives
  // up (every transmission at the active interval, with the largest jitter).
  static Milliseconds giveUpSpan(const MrpParameters& mrp);

 private:
  friend class Exchange;
  struct Session;
  struct ExchangeState;
  struct Retransmission;
  using Clock = std::chrono::steady_clock;

  void run();
  void handleDatagram(const IpEndpoint& from, std::span<const uint8_t> datagram);
  // Everything below runs with mutex_ held.
  Error sendLocked(Session& session, ExchangeState& exchange, uint16_t protocolId, uint8_t opcode,
                   std::span<const uint8_t> payload, bool reliable);
  Error sealLocked(Session& session, const PayloadHeader& header, std::span<const uint8_t> payload,
                   uint32_t& counter, Bytes& datagram);
  void sendStandaloneAckLocked(Session& session, ExchangeState& exchange);
  Milliseconds retransmitDelayLocked(const Session& session, int attempt);
  // Sends one datagram on the session unless the reflection bound of an unconfirmed peer holds it
  // back (counted as withheld); false then.
  bool transmitLocked(Session& session, std::span<const uint8_t> datagram);
  // The peer-started session that holds the peer's exchange `exchangeId`, or 0.
  SessionHandle findPeerStartedLocked(const IpEndpoint& from, uint64_t peerNodeId, uint16_t exchangeId) const;
  void removeSessionLocked(SessionHandle session);
  // The counters that moved since the last report, as the line to log; nullopt when none moved.
  std::optional<std::string> dropReportLocked();
  std::optional<Clock::time_point> serviceTimersLocked();
  SessionHandle addPeerStartedSessionLocked(const IpEndpoint& from, uint64_t peerNodeId, const PayloadHeader& header);
  // Erases the exchange (moving `it` on), and its session with it when that is a peer-started
  // unsecured one with no exchange left.
  void eraseExchangeLocked(std::map<uint64_t, std::unique_ptr<ExchangeState>>::iterator& it);
  void closeExchange(uint64_t key);
  void wake();

  UdpSocket socket_;
  platform::posix::UniqueFd wakeFd_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Protected by mutex_.
  std::map<SessionHandle, std::unique_ptr<Session>> sessions_;
  std::map<uint64_t, std::unique_ptr<ExchangeState>> exchanges_;  // key: session, id, who began it
  std::function<void(std::unique_ptr<Exchange>, Message)> unsolicited_;
  DropCounters drops_;
  DropCounters reported_;  // drops_ when last logged
  SessionHandle nextSession_ = 1;  // handles grow: a smaller handle is an older session
  uint32_t unsecuredCounter_ = 0;
  bool stopping_ = false;
  const Milliseconds reportInterval_;
  std::mutex stopMutex_;  // serialises the join of thread_
  std::thread thread_;  // last: started after everything it uses
};

}  // namespace matter::ip
