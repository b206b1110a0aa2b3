/*
 * Carries messages over one datagram socket with acknowledgements and retransmission, on secure
 * and unsecured sessions. A single I/O thread (run) serves the timers, polls the socket and passes
 * datagrams to handleDatagram, which finds the session, decrypts, drops duplicates and fills the
 * exchange's inbox or hands a new exchange to the unsolicited handler. Other threads work through
 * Exchange objects: send transmits at once, while receive and waitForAck sleep on changed_ until
 * the I/O thread has news. Sessions and exchanges live in two maps under mutex_, which functions
 * ending in Locked expect to be held. An Exchange must not outlive the manager.
 */
#include "platform/matter/network/ip/ExchangeManager.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/matter/core/Logging.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace matter::ip {
namespace {

constexpr uint8_t kStandaloneAck = 0x10;
// Counts the first send too: a message goes out once and is repeated at most four times.
constexpr int kMaxTransmissions = 5;
// How long an acknowledgement may wait for an outgoing message to carry it before it is sent on
// its own.
constexpr auto kAckDelay = Milliseconds(200);
// Each delay is the interval plus 10%, grown by powers of 1.6, plus a random 0 to 25% so that
// senders do not repeat in step.
constexpr double kBackoffBase = 1.6, kBackoffMargin = 1.1, kBackoffJitter = 0.25;
// How many unsecured sessions peers may have open with us at once (session set-ups under way),
// from one address and in all; the oldest gives way, so forged openings can neither grow the table
// nor keep a peer's set-up out.
constexpr size_t kMaxPeerStartedSessions = 32;
constexpr size_t kMaxPeerStartedSessionsPerAddress = 4;
// Towards a peer that never acknowledged a message of ours (perhaps a forged source address): how
// often a reliable message goes out, and how many datagrams we send per datagram it sent.
constexpr int kUnconfirmedTransmissions = 2;
constexpr uint64_t kReflectionFactor = 2;

template <typename T>
T randomValue() {
  T value{};
  if (!crypto::drbgGetBytes(std::span(reinterpret_cast<uint8_t*>(&value), sizeof value)).ok()) {
    value = static_cast<T>(std::random_device{}());
  }
  return value;
}

// A fresh message counter: random in [1, 2^28], as a peer expects of a new session.
uint32_t initialCounter() { return (randomValue<uint32_t>() & 0x0FFFFFFF) + 1; }

// Packs the key of exchanges_: session, then 16 bits of exchange id, then one bit for who started
// it. Both sides choose ids independently, so without that bit our exchange 5 and the peer's
// exchange 5 would collide. Session 3, exchange 5, started by the peer: 393216 + 10 + 1 = 393227.
uint64_t exchangeKey(SessionHandle session, uint16_t exchangeId, bool peerInitiated) {
  return (uint64_t{session} << 17) | (uint64_t{exchangeId} << 1) | (peerInitiated ? 1 : 0);
}

}  // namespace

// State of one session, guarded by mutex_. There are three kinds: secure, unsecured opened by us,
// and unsecured opened by a peer (peerStarted). The kind decides how messages are addressed, which
// counter they use and how incoming datagrams are matched.
struct ExchangeManager::Session {
  bool secure = false;
  // An unsecured session a peer opened: peerNodeId is its ephemeral node id, which our messages
  // name as their destination. Forgotten with its last exchange.
  bool peerStarted = false;
  IpEndpoint peer;
  MrpParameters mrp;
  // localSessionId is what the peer writes in packets to us and is how a secure session is found;
  // peerSessionId is what we write in ours. Both stay 0 on unsecured sessions.
  uint16_t localSessionId = 0, peerSessionId = 0;
  uint64_t localNodeId = 0, peerNodeId = 0;
  uint8_t fabricIndex = 0;
  // Peer-started sessions: whether the peer acknowledged a message of ours, and the datagrams
  // received from it and sent to it until then.
  bool acknowledged = false;
  uint64_t datagramsIn = 0, datagramsOut = 0;
  SessionKey sendKey{}, receiveKey{};
  uint32_t nextCounter = initialCounter();  // secure sessions; the unsecured share one
  ReceivedCounters received;
  // Chooses between the active and idle retransmission intervals. It starts at the clock's epoch,
  // so a peer not heard from yet is normally treated as idle.
  Clock::time_point lastHeard{};
  uint16_t nextExchangeId = randomValue<uint16_t>();
};

// The one reliable message of an exchange that waits for its acknowledgement. The sealed bytes are
// kept and repeated unchanged, so every copy has the same counter: the receiver can recognise
// copies, and an acknowledgement of any copy matches.
struct ExchangeManager::Retransmission {
  uint32_t counter = 0;
  Bytes datagram;
  int transmissions = 1;
  Clock::time_point next;
};

// One conversation within a session, guarded by mutex_. It can outlive its Exchange object: with
// open false it stays in exchanges_ until its last message is acknowledged or given up. While open
// it also outlives its session, marked failed, so that the owner's next call finds a state to
// report from.
struct ExchangeManager::ExchangeState {
  SessionHandle session = 0;
  uint16_t id = 0;
  bool weInitiated = true;
  bool open = true;    // an Exchange object still drives it
  bool failed = false; // the last reliable message ran out of retransmissions
  std::deque<Message> inbox;
  // Counter of the peer's message we still owe an acknowledgement for; the next message sent on
  // the exchange carries it, at the latest a standalone one at ackDeadline.
  std::optional<uint32_t> pendingAck;
  Clock::time_point ackDeadline{};
  std::optional<Retransmission> outstanding;
};

ExchangeManager::ExchangeManager(uint16_t port, Milliseconds reportInterval)
    : socket_(port), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), reportInterval_(reportInterval) {
  if (!wakeFd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  unsecuredCounter_ = initialCounter();
  // Started last, since run() uses the members set above.
  thread_ = std::thread([this] { run(); });
}

ExchangeManager::~ExchangeManager() { stop(); }

// Ends the I/O thread and makes blocked receive and waitForAck calls return. It may be called
// repeatedly and from several threads: stopMutex_ lets one caller join while later ones find
// nothing left to join. It must not run on the I/O thread, which would then join itself.
void ExchangeManager::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  changed_.notify_all();
  std::lock_guard lock(stopMutex_);
  if (thread_.joinable()) thread_.join();
}

// Makes a sleeping poll() return, so that the I/O thread recomputes its timeout after another
// thread has set an earlier deadline or asked it to stop.
void ExchangeManager::wake() {
  const uint64_t one = 1;
  (void)!::write(wakeFd_.get(), &one, sizeof one);
}

// Returns the session we already opened towards `peer`, or makes one. `mrp` is used only for a new
// session; a reused one keeps its parameters. Sessions opened by the peer are passed over because
// they are addressed differently.
SessionHandle ExchangeManager::unsecuredSession(const IpEndpoint& peer, const MrpParameters& mrp) {
  std::lock_guard lock(mutex_);
  for (auto& [handle, session] : sessions_) {
    if (!session->secure && !session->peerStarted && session->peer == peer) return handle;
  }
  auto session = std::make_unique<Session>();
  session->peer = peer;
  session->mrp = mrp;
  // Clearing bit 36 caps the value at 0xFFFFFFEFFFFFFFFF, the top of the operational range.
  // Replies that name a destination are matched against this id in handleDatagram.
  session->localNodeId = randomValue<uint64_t>() & 0xFFFFFFEFFFFFFFFFull;  // an operational-range id
  const SessionHandle handle = nextSession_++;
  sessions_[handle] = std::move(session);
  return handle;
}

uint16_t ExchangeManager::allocateSessionId() {
  std::lock_guard lock(mutex_);
  for (;;) {
    const auto id = randomValue<uint16_t>();
    // Session id 0 marks an unsecured message on the wire, so it cannot name a secure session.
    if (id == 0) continue;
    bool used = false;
    for (auto& [handle, session] : sessions_) used = used || (session->secure && session->localSessionId == id);
    if (!used) return id;
  }
}

SessionHandle ExchangeManager::addSecureSession(const SecureSessionParameters& parameters) {
  auto session = std::make_unique<Session>();
  session->secure = true;
  session->peer = parameters.peer;
  session->mrp = parameters.mrp;
  session->localSessionId = parameters.localSessionId;
  session->peerSessionId = parameters.peerSessionId;
  session->localNodeId = parameters.localNodeId;
  session->peerNodeId = parameters.peerNodeId;
  session->fabricIndex = parameters.fabricIndex;
  session->sendKey = parameters.sendKey;
  session->receiveKey = parameters.receiveKey;
  // The peer has just taken part in the set-up, so the first messages use its active interval.
  session->lastHeard = Clock::now();
  std::lock_guard lock(mutex_);
  const SessionHandle handle = nextSession_++;
  sessions_[handle] = std::move(session);
  return handle;
}

void ExchangeManager::removeSession(SessionHandle session) {
  std::lock_guard lock(mutex_);
  removeSessionLocked(session);
}

void ExchangeManager::evictSession(SessionHandle session) {
  std::lock_guard lock(mutex_);
  if (sessions_.contains(session)) ++drops_.evicted;
  removeSessionLocked(session);
}

// Drops the session and deals with its exchanges by ownership. A closed exchange is erased; an
// open one is only marked failed and stripped of pending work, because its Exchange object still
// refers to it by key and closeExchange erases it later. Waiters are woken to see the failure.
void ExchangeManager::removeSessionLocked(SessionHandle session) {
  sessions_.erase(session);
  for (auto it = exchanges_.begin(); it != exchanges_.end();) {
    if (it->second->session != session) {
      ++it;
    } else if (it->second->open) {
      it->second->failed = true;
      it->second->outstanding.reset();
      it->second->pendingAck.reset();
      ++it;
    } else {
      it = exchanges_.erase(it);
    }
  }
  changed_.notify_all();
}

// Tells the peer the session ends, waits at most `ackTimeout` for its acknowledgement and removes
// the session whether or not it came. The exchange is destroyed before removeSession, which also
// ends any retransmission still running. An unknown handle does nothing.
void ExchangeManager::closeSession(SessionHandle session, Milliseconds ackTimeout) {
  if (auto exchange = newExchange(session)) {
    const Bytes report = encodeStatusReport({kGeneralSuccess, kSecureChannelProtocol, kCloseSession});
    if (exchange->send(kSecureChannelProtocol, kStatusReportOpcode, report).ok()) (void)exchange->waitForAck(ackTimeout);
  }
  removeSession(session);
}

std::optional<IpEndpoint> ExchangeManager::peerOf(SessionHandle session) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  return it->second->peer;
}

std::optional<SessionPeer> ExchangeManager::sessionPeer(SessionHandle session) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  const Session& s = *it->second;
  // The peer's node id on an unsecured session is only an ephemeral one, so it is reported as 0.
  return SessionPeer{s.secure, s.secure ? s.peerNodeId : 0, s.fabricIndex};
}

// Opens an exchange started by us; null when the session is gone. Ids count up from a random start
// and wrap from 65535 to 0, so ids still held by older exchanges are skipped.
std::unique_ptr<Exchange> ExchangeManager::newExchange(SessionHandle handle) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(handle);
  if (it == sessions_.end()) return nullptr;
  uint64_t key = 0;
  uint16_t id = 0;
  do {
    id = it->second->nextExchangeId++;
    key = exchangeKey(handle, id, false);
  } while (exchanges_.contains(key));
  auto state = std::make_unique<ExchangeState>();
  state->session = handle;
  state->id = id;
  exchanges_[key] = std::move(state);
  return std::unique_ptr<Exchange>(new Exchange(*this, handle, key));
}

void ExchangeManager::setUnsolicitedHandler(std::function<void(std::unique_ptr<Exchange>, Message)> handler) {
  std::lock_guard lock(mutex_);
  unsolicited_ = std::move(handler);
}

DropCounters ExchangeManager::dropCounters() const {
  std::lock_guard lock(mutex_);
  return drops_;
}

// Builds the datagram: packet header, then payload header and payload, encrypted on a secure
// session. `counter` returns the message counter, which the peer's acknowledgement will name. A
// counter is used up even when encryption fails.
Error ExchangeManager::sealLocked(Session& session, const PayloadHeader& header, std::span<const uint8_t> payload,
                                  uint32_t& counter, Bytes& datagram) {
  PacketHeader packet;
  // A secure message is identified by the peer's session id alone. An unsecured one carries a
  // single node id: the peer's as destination when the peer opened the session, ours as source
  // when we did. That difference is what the receiving side uses to tell the two apart.
  if (session.secure) {
    packet.sessionId = session.peerSessionId;
    packet.messageCounter = counter = session.nextCounter++;
  } else if (session.peerStarted) {
    packet.messageCounter = counter = unsecuredCounter_++;
    packet.destinationNodeId = session.peerNodeId;
  } else {
    packet.messageCounter = counter = unsecuredCounter_++;
    packet.sourceNodeId = session.localNodeId;
  }
  datagram.clear();
  encodePacketHeader(packet, datagram);
  Bytes body;
  encodePayloadHeader(header, body);
  body.insert(body.end(), payload.begin(), payload.end());
  if (session.secure) {
    const size_t headerLength = datagram.size();
    // The header bytes already encoded are passed along with the body, so the header must be final
    // here; the body is appended to the datagram only afterwards.
    if (Error e = encryptPayload(session.sendKey, packet, session.localNodeId,
                                 std::span(datagram).first(headerLength), body);
        !e.ok()) {
      return e;
    }
  }
  datagram.insert(datagram.end(), body.begin(), body.end());
  return Error();
}

// Upper estimate of how long a peer with these parameters keeps repeating a message, taking the
// largest jitter and the active interval. The powers 1 + 1.6 + 2.56 + 4.096 + 6.5536 sum to
// 15.8096; times 1.1 and 1.25, an interval of 300 ms gives 6521.46, rounded up to 6522 ms.
Milliseconds ExchangeManager::giveUpSpan(const MrpParameters& mrp) {
  double span = 0;
  for (int t = 0; t < kMaxTransmissions; ++t) span += std::pow(kBackoffBase, t);
  return Milliseconds(static_cast<int64_t>(
      std::ceil(static_cast<double>(mrp.activeInterval.count()) * kBackoffMargin * (1 + kBackoffJitter) * span)));
}

// Sends unless the peer opened the session, has acknowledged nothing yet and has used up its
// allowance; false means held back. After one datagram from such a peer two may go out and a third
// is withheld until another arrives. The first matching acknowledgement lifts the limit.
bool ExchangeManager::transmitLocked(Session& session, std::span<const uint8_t> datagram) {
  if (session.peerStarted && !session.acknowledged) {
    if (session.datagramsOut >= kReflectionFactor * session.datagramsIn) {
      ++drops_.withheld;
      return false;
    }
    ++session.datagramsOut;
  }
  socket_.send(session.peer, datagram);  // a lost datagram is what retransmission is for
  return true;
}

// Time until the next copy, given how many have gone out. Values 0 and 1 both give power 0, so
// growth starts with the third delay: with a 300 ms interval the first two are 330 to 412 ms and
// the third 528 to 660 ms.
Milliseconds ExchangeManager::retransmitDelayLocked(const Session& session, int transmissions) {
  const bool active = Clock::now() - session.lastHeard < session.mrp.activeThreshold;
  const double base = static_cast<double>((active ? session.mrp.activeInterval : session.mrp.idleInterval).count());
  const double jitter = 1.0 + kBackoffJitter * (randomValue<uint16_t>() / 65535.0);
  const double delay = base * kBackoffMargin * std::pow(kBackoffBase, std::max(0, transmissions - 1)) * jitter;
  return Milliseconds(static_cast<int64_t>(delay));
}

// Seals and transmits one message, carrying any acknowledgement owed. A reliable one replaces
// `outstanding`, so callers make sure that none is pending. Success means the message was sealed,
// not that it arrived.
Error ExchangeManager::sendLocked(Session& session, ExchangeState& exchange, uint16_t protocolId, uint8_t opcode,
                                  std::span<const uint8_t> payload, bool reliable) {
  PayloadHeader header;
  header.exchangeFlags = (exchange.weInitiated ? kExchangeInitiator : 0) | (reliable ? kExchangeReliable : 0);
  header.opcode = opcode;
  header.exchangeId = exchange.id;
  header.protocolId = protocolId;
  header.ackCounter = exchange.pendingAck;
  uint32_t counter = 0;
  Bytes datagram;
  if (Error e = sealLocked(session, header, payload, counter, datagram); !e.ok()) return e;
  // Cleared only after sealing succeeded; on an error the acknowledgement is still owed.
  exchange.pendingAck.reset();
  (void)transmitLocked(session, datagram);  // one held back counts as lost
  if (reliable) {
    // The wake makes the I/O thread, which may be sleeping towards a later deadline, take this one
    // into account.
    exchange.outstanding = Retransmission{counter, std::move(datagram), 1, Clock::now() + retransmitDelayLocked(session, 0)};
    wake();
  }
  return Error();
}

// Does nothing when no acknowledgement is owed. It is sent unreliably, since acknowledging
// acknowledgements would never end.
void ExchangeManager::sendStandaloneAckLocked(Session& session, ExchangeState& exchange) {
  if (exchange.pendingAck) (void)sendLocked(session, exchange, kSecureChannelProtocol, kStandaloneAck, {}, false);
}

void ExchangeManager::run() {
  auto nextReport = Clock::now() + reportInterval_;
  for (;;) {
    std::optional<Clock::time_point> deadline;
    std::optional<std::string> report;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      deadline = serviceTimersLocked();
      if (Clock::now() >= nextReport) {
        report = dropReportLocked();
        nextReport = Clock::now() + reportInterval_;
      }
    }
    // Logged after the lock is released, so that writing the line does not hold up other threads.
    if (report) MATTER_LOG_PROGRESS("EM", "%s", report->c_str());
    deadline = deadline ? std::min(*deadline, nextReport) : nextReport;
    // Rounded up, so that 0.4 ms left sleeps 1 ms instead of spinning with a timeout of 0 until
    // the deadline. A deadline already past is clamped to 0, and a distant one is reached in steps
    // of at most a minute.
    const auto wait = std::chrono::ceil<Milliseconds>(*deadline - Clock::now()).count();
    const int timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 60000));
    pollfd fds[2] = {{socket_.fd(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    ::poll(fds, 2, timeout);
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(wakeFd_.get(), &count, sizeof count);
    }
    while (auto datagram = socket_.receive()) handleDatagram(datagram->first, datagram->second);
  }
}

// Sends acknowledgements that are due, repeats or gives up overdue messages and erases finished
// exchanges. Returns the earliest deadline left, or nullopt when there is none.
std::optional<ExchangeManager::Clock::time_point> ExchangeManager::serviceTimersLocked() {
  const auto now = Clock::now();
  std::optional<Clock::time_point> earliest;
  const auto consider = [&](Clock::time_point when) { earliest = earliest ? std::min(*earliest, when) : when; };
  for (auto it = exchanges_.begin(); it != exchanges_.end();) {
    ExchangeState& exchange = *it->second;
    const auto session = sessions_.find(exchange.session);
    if (session != sessions_.end()) {
      if (exchange.pendingAck && exchange.ackDeadline <= now) sendStandaloneAckLocked(*session->second, exchange);
      if (exchange.pendingAck) consider(exchange.ackDeadline);
      if (exchange.outstanding && exchange.outstanding->next <= now) {
        Retransmission& r = *exchange.outstanding;
        Session& s = *session->second;
        const int limit = s.peerStarted && !s.acknowledged ? kUnconfirmedTransmissions : kMaxTransmissions;
        // Checked when the next copy would be due, so the last copy also gets a full delay to be
        // acknowledged before the exchange fails.
        if (r.transmissions >= limit) {
          exchange.outstanding.reset();
          exchange.failed = true;
          changed_.notify_all();
        } else {
          (void)transmitLocked(s, r.datagram);
          r.next = now + retransmitDelayLocked(s, r.transmissions);
          ++r.transmissions;
        }
      }
      if (exchange.outstanding) consider(exchange.outstanding->next);
    }
    // The owner is gone and nothing is owed either way. eraseExchangeLocked moves `it` to the next
    // entry, so only the other branch advances it.
    if (!exchange.open && !exchange.outstanding && !exchange.pendingAck) {
      eraseExchangeLocked(it);
    } else {
      ++it;
    }
  }
  return earliest;
}

// Takes one datagram through header decoding, session lookup, decryption, duplicate check and
// acknowledgement handling to its exchange. It runs on the I/O thread and counts in drops_ what it
// rejects at the early stages.
void ExchangeManager::handleDatagram(const IpEndpoint& from, std::span<const uint8_t> datagram) {
  std::unique_lock lock(mutex_);
  PacketHeader packet;
  size_t headerLength = 0;
  if (!decodePacketHeader(datagram, packet, headerLength).ok() || packet.isGroupOrControl()) {
    ++drops_.malformed;
    return;
  }
  // An unsecured message that names its sender and not us comes from a peer's session set-up.
  const bool fromPeerStarted = packet.sessionId == 0 && packet.sourceNodeId && !packet.destinationNodeId;
  SessionHandle handle = 0;
  // Handle 0 means no session found. Secure packets are matched by session id alone, whatever
  // address they come from; unsecured replies must come from the address we opened the session to.
  if (!fromPeerStarted) {
    for (auto& [h, s] : sessions_) {
      const bool matches =
          packet.sessionId == 0
              ? !s->secure && !s->peerStarted && s->peer == from &&
                    (!packet.destinationNodeId || *packet.destinationNodeId == s->localNodeId)
              : s->secure && s->localSessionId == packet.sessionId;
      if (matches) handle = h;
    }
    if (handle == 0) {
      ++drops_.unknownSession;
      return;
    }
  }
  Bytes clear;
  const auto body = datagram.subspan(headerLength);
  const bool secure = handle != 0 && sessions_[handle]->secure;
  if (secure) {
    if (!decryptPayload(sessions_[handle]->receiveKey, packet, sessions_[handle]->peerNodeId,
                        datagram.first(headerLength), body, clear).ok()) {
      ++drops_.failedDecryption;
      return;
    }
  } else {
    clear.assign(body.begin(), body.end());
  }
  PayloadHeader header;
  size_t payloadHeaderLength = 0;
  if (!decodePayloadHeader(clear, header, payloadHeaderLength).ok()) {
    ++drops_.malformed;
    return;
  }
  // A session opened by a peer can be looked up only now, because the lookup needs the exchange id
  // from the payload header. A first message that may open a session creates one here.
  if (fromPeerStarted) {
    handle = findPeerStartedLocked(from, *packet.sourceNodeId, header.exchangeId);
    if (handle == 0) handle = addPeerStartedSessionLocked(from, *packet.sourceNodeId, header);
    if (handle == 0) {
      ++drops_.unknownSession;
      return;
    }
  }
  // Taken only after the lookup above, which may remove older sessions and their exchanges to make
  // room.
  Session& session = *sessions_[handle];
  session.lastHeard = Clock::now();
  if (session.peerStarted) ++session.datagramsIn;
  if (session.secure) session.peer = from;  // a secure session follows its peer's address

  // Set when the sender of this message started the exchange, which picks between the two
  // exchanges that can share an id.
  const bool peerInitiated = header.initiator();
  const uint64_t key = exchangeKey(handle, header.exchangeId, peerInitiated);
  auto found = exchanges_.find(key);
  if (!session.received.accept(packet.messageCounter, !session.secure)) {
    ++drops_.duplicate;
    // A repeat often means our acknowledgement was lost, so it is sent again at once; otherwise
    // the peer would keep repeating. The message itself is not delivered twice.
    if (header.needsAck() && found != exchanges_.end()) {
      found->second->pendingAck = packet.messageCounter;
      sendStandaloneAckLocked(session, *found->second);
    }
    return;
  }
  // Only the counter of the message now waiting counts; a late acknowledgement of an earlier one
  // changes nothing. On a session the peer opened, this also lifts the limits on sending and
  // retransmitting.
  if (header.ackCounter && found != exchanges_.end() && found->second->outstanding &&
      found->second->outstanding->counter == *header.ackCounter) {
    found->second->outstanding.reset();
    session.acknowledged = true;
    changed_.notify_all();
  }
  // It has no content for an exchange, and stopping here keeps it from opening one.
  if (header.protocolId == kSecureChannelProtocol && header.opcode == kStandaloneAck) return;

  std::unique_ptr<Exchange> started;
  if (found == exchanges_.end()) {
    if (!peerInitiated) {
      // An exchange this side no longer holds: acknowledge so the peer stops, then drop it.
      ExchangeState gone;
      // A temporary state, never stored. Its default weInitiated is the right role, since the
      // peer's message says it did not start the exchange.
      gone.id = header.exchangeId;
      gone.pendingAck = header.needsAck() ? std::optional(packet.messageCounter) : std::nullopt;
      sendStandaloneAckLocked(session, gone);
      return;
    }
    auto state = std::make_unique<ExchangeState>();
    state->session = handle;
    state->id = header.exchangeId;
    state->weInitiated = false;
    // Without a handler nobody will drive the exchange, so it begins closed: the message is
    // acknowledged and dropped below, and the next timer pass erases the entry.
    state->open = static_cast<bool>(unsolicited_);
    found = exchanges_.emplace(key, std::move(state)).first;
    if (unsolicited_) started.reset(new Exchange(*this, handle, key));
  }
  ExchangeState& exchange = *found->second;
  if (header.needsAck()) {
    exchange.pendingAck = packet.messageCounter;
    exchange.ackDeadline = Clock::now() + kAckDelay;
    wake();
  }
  Message message{header, Bytes(clear.begin() + static_cast<std::ptrdiff_t>(payloadHeaderLength), clear.end())};
  if (started) {
    // The handler is copied and called without the lock, because the Exchange it receives locks
    // mutex_ in its own calls and destructor. It runs on the I/O thread, so while it blocks no
    // datagram is read and no timer served. The first message goes to it directly, not through the
    // inbox.
    auto handler = unsolicited_;
    lock.unlock();
    handler(std::move(started), std::move(message));
    return;
  }
  // No reply will come to carry the acknowledgement, so it goes out now instead of after the
  // delay.
  if (!exchange.open) {
    sendStandaloneAckLocked(session, exchange);
    return;
  }
  exchange.inbox.push_back(std::move(message));
  changed_.notify_all();
}

// Matches address, node id and a live exchange with this id. The same peer using a new exchange id
// therefore gets a separate session.
SessionHandle ExchangeManager::findPeerStartedLocked(const IpEndpoint& from, uint64_t peerNodeId,
                                                    uint16_t exchangeId) const {
  for (const auto& [handle, session] : sessions_) {
    if (session->peerStarted && session->peer == from && session->peerNodeId == peerNodeId &&
        exchanges_.contains(exchangeKey(handle, exchangeId, true))) {
      return handle;
    }
  }
  return 0;
}

// Opens a session for a peer's first message, or returns 0 when the message may not open one: it
// must be a secure channel message from the exchange's initiator, other than a bare
// acknowledgement, with a handler set to take it.
SessionHandle ExchangeManager::addPeerStartedSessionLocked(const IpEndpoint& from, uint64_t peerNodeId,
                                                          const PayloadHeader& header) {
  const bool standaloneAck = header.protocolId == kSecureChannelProtocol && header.opcode == kStandaloneAck;
  if (!header.initiator() || standaloneAck || header.protocolId != kSecureChannelProtocol || !unsolicited_) return 0;
  // Makes room among the sessions `counted` picks: the oldest (smallest handle) goes.
  const auto makeRoom = [&](size_t bound, const auto& counted) {
    std::vector<SessionHandle> held;
    for (const auto& [handle, session] : sessions_) {
      if (session->peerStarted && counted(*session)) held.push_back(handle);  // in handle order
    }
    if (held.size() < bound) return;
    ++drops_.evicted;
    removeSessionLocked(held.front());
  };
  // The per-address bound comes first, so an address at its limit loses its own oldest session.
  // With 32 held, 4 of them from this address, one of those 4 goes, 31 remain and the second call
  // removes nothing.
  makeRoom(kMaxPeerStartedSessionsPerAddress, [&](const Session& s) { return s.peer == from; });
  makeRoom(kMaxPeerStartedSessions, [](const Session&) { return true; });
  auto session = std::make_unique<Session>();
  session->peerStarted = true;
  session->peer = from;
  session->peerNodeId = peerNodeId;
  const SessionHandle handle = nextSession_++;
  sessions_[handle] = std::move(session);
  return handle;
}

// Describes what was dropped since the previous report, or returns nullopt when no counter moved.
// The counters only grow, so differences are printed: 10 malformed now and 7 at the last report
// gives 3.
std::optional<std::string> ExchangeManager::dropReportLocked() {
  const DropCounters& now = drops_;
  const DropCounters& then = reported_;
  if (now.total() == then.total() && now.evicted == then.evicted && now.withheld == then.withheld) return std::nullopt;
  char line[320];
  std::snprintf(line, sizeof line,
                "dropped %llu datagrams in the last minute: malformed %llu, unknown session %llu, failed decryption %llu, "
                "duplicate %llu; evicted %llu set-up sessions, withheld %llu datagrams to unconfirmed peers",
                static_cast<unsigned long long>(now.total() - then.total()),
                static_cast<unsigned long long>(now.malformed - then.malformed),
                static_cast<unsigned long long>(now.unknownSession - then.unknownSession),
                static_cast<unsigned long long>(now.failedDecryption - then.failedDecryption),
                static_cast<unsigned long long>(now.duplicate - then.duplicate),
                static_cast<unsigned long long>(now.evicted - then.evicted),
                static_cast<unsigned long long>(now.withheld - then.withheld));
  reported_ = drops_;
  return std::string(line);
}

// Erases the exchange and sets `it` to the following one. A session opened by a peer goes with its
// last exchange; other sessions stay until they are removed explicitly.
void ExchangeManager::eraseExchangeLocked(std::map<uint64_t, std::unique_ptr<ExchangeState>>::iterator& it) {
  const SessionHandle handle = it->second->session;
  it = exchanges_.erase(it);
  const auto session = sessions_.find(handle);
  if (session == sessions_.end() || !session->second->peerStarted) return;
  const bool inUse = std::any_of(exchanges_.begin(), exchanges_.end(), [&](const auto& e) { return e.second->session == handle; });
  if (!inUse) sessions_.erase(session);
}

// Called when the Exchange object goes. Unread messages are discarded and an owed acknowledgement
// is sent at once.
void ExchangeManager::closeExchange(uint64_t key) {
  std::lock_guard lock(mutex_);
  const auto it = exchanges_.find(key);
  if (it == exchanges_.end()) return;
  ExchangeState& exchange = *it->second;
  exchange.open = false;
  exchange.inbox.clear();
  if (const auto held = sessions_.find(exchange.session); held != sessions_.end()) {
    sendStandaloneAckLocked(*held->second, exchange);
  }
  // A peer that never acknowledged gets no more retransmissions once the exchange ends, so its
  // session is freed at once (a real peer retries its set-up).
  const auto session = sessions_.find(exchange.session);
  if (session != sessions_.end() && session->second->peerStarted && !session->second->acknowledged) {
    exchange.outstanding.reset();
  }
  // With a message still unacknowledged the closed exchange stays, and serviceTimersLocked goes on
  // repeating it. A final message thus still gets its retransmissions after the owner has let go.
  if (!exchange.outstanding) {
    auto erased = it;
    eraseExchangeLocked(erased);
  }
}

Exchange::~Exchange() { manager_.closeExchange(key_); }

// Sends one reliable message without waiting for its acknowledgement. kIncorrectState when the
// session is gone or the previous message is still unacknowledged, since an exchange holds only
// one at a time; kTimeout once an earlier message was given up.
Error Exchange::send(uint16_t protocolId, uint8_t opcode, std::span<const uint8_t> payload) {
  std::lock_guard lock(manager_.mutex_);
  const auto exchange = manager_.exchanges_.find(key_);
  const auto session = manager_.sessions_.find(session_);
  if (exchange == manager_.exchanges_.end() || session == manager_.sessions_.end()) {
    return Error(errors::kIncorrectState);
  }
  if (exchange->second->failed) return Error(errors::kTimeout);
  if (exchange->second->outstanding) return Error(errors::kIncorrectState);
  return manager_.sendLocked(*session->second, *exchange->second, protocolId, opcode, payload, true);
}

Error Exchange::receive(Message& out, Milliseconds timeout) {
  std::unique_lock lock(manager_.mutex_);
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto exchange = manager_.exchanges_.find(key_);
    if (exchange == manager_.exchanges_.end()) return Error(errors::kIncorrectState);
    ExchangeManager::ExchangeState& state = *exchange->second;
    // The inbox is looked at before the failure flags, so messages that arrived earlier are still
    // delivered after the exchange failed or the manager stopped.
    if (!state.inbox.empty()) {
      out = std::move(state.inbox.front());
      state.inbox.pop_front();
      return Error();
    }
    if (state.failed || manager_.stopping_) return Error(errors::kTimeout);
    if (manager_.changed_.wait_until(lock, until) == std::cv_status::timeout) {
      // A message may have arrived just as the time ran out; the loop then takes it instead of
      // reporting a timeout.
      if (!state.inbox.empty()) continue;
      return Error(errors::kTimeout);
    }
  }
}

// Waits until nothing is outstanding, so it succeeds at once when no message was sent. Giving up
// on the message, losing the session, stopping the manager with the message pending and running
// out of time all return kTimeout.
Error Exchange::waitForAck(Milliseconds timeout) {
  std::unique_lock lock(manager_.mutex_);
  const bool acknowledged = manager_.changed_.wait_for(lock, timeout, [&] {
    const auto exchange = manager_.exchanges_.find(key_);
    return exchange == manager_.exchanges_.end() || !exchange->second->outstanding || manager_.stopping_;
  });
  const auto exchange = manager_.exchanges_.find(key_);
  if (!acknowledged || exchange == manager_.exchanges_.end() || exchange->second->failed ||
      exchange->second->outstanding) {
    return Error(errors::kTimeout);
  }
  return Error();
}

}  // namespace matter::ip
