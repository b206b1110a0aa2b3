/*
 * Answers CASE handshakes that nodes open towards this controller, from Sigma1 to the secure
 * session added to the exchange manager. accept screens a Sigma1 on the caller's thread, records
 * it in live_ and hands the exchange to a worker, where respond sends Sigma2, waits for Sigma3 and
 * reports the result. mutex_ guards the fabrics, the live handshakes and the stopping flag.
 * Sessions are removed or evicted with it released, because a worker whose wait ends takes it
 * again to drop its own entry.
 */
#include "platform/matter/network/ip/CaseResponder.h"

#include <algorithm>
#include <optional>

#include "platform/matter/core/Logging.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/network/ip/SessionParameters.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace matter::ip {
namespace {

// Ends the exchange with a failure status report carrying `protocolCode`, and returns `error`.
Error refuse(Exchange& exchange, uint16_t protocolCode, Error error) {
  (void)exchange.send(kSecureChannelProtocol, kStatusReportOpcode,
                      encodeStatusReport({kGeneralFailure, kSecureChannelProtocol, protocolCode}));
  MATTER_LOG_DETAIL("SC", "CASE set-up refused (status %u): error 0x%x", protocolCode, error.code());
  return error;
}

}  // namespace

Milliseconds CaseResponder::defaultSigma3Wait() { return ExchangeManager::giveUpSpan(kLocalMrpParameters); }

CaseResponder::CaseResponder(ExchangeManager& manager, Established established, Milliseconds sigma3Wait)
    : manager_(manager), established_(std::move(established)), sigma3Wait_(sigma3Wait) {}

CaseResponder::~CaseResponder() {
  std::vector<SessionHandle> sessions;
  {
    // Setting the flag and copying the handles under one lock leaves no gap: a concurrent accept
    // is either in this list already or sees stopping_ and returns.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const Handshake& h : live_) sessions.push_back(h.session);
  }
  for (SessionHandle session : sessions) manager_.removeSession(session);  // their waits end now
}

void CaseResponder::addFabric(const FabricCredentials& fabric, std::shared_ptr<const crypto::P256Keypair> key) {
  std::lock_guard lock(mutex_);
  // Root and fabric id together identify a fabric, so adding one again replaces its credentials. A
  // handshake already running keeps its own copy of the old entry, shared key included.
  std::erase_if(fabrics_, [&](const Fabric& f) {
    return f.credentials.rcac == fabric.rcac && f.credentials.fabricId == fabric.fabricId;
  });
  fabrics_.push_back({fabric, std::move(key)});
}

void CaseResponder::accept(std::unique_ptr<Exchange> exchange, Message request) {
  Sigma1 sigma1;
  std::optional<Fabric> fabric;
  CaseFabric keys;
  if (!admit(*exchange, request, sigma1, fabric, keys).ok()) return;  // refused at once
  uint64_t serial = 0;
  SessionHandle givesWay = 0;
  {
    std::lock_guard lock(mutex_);
    // The initiator's random identifies a handshake, so a repeated Sigma1 starts no second worker
    // while the first is live.
    const bool copy = std::any_of(live_.begin(), live_.end(), [&](const Handshake& h) { return h.random == sigma1.random; });
    if (stopping_ || copy) return;  // a copy is answered by the handshake it repeats
    // Entries are appended in order of arrival, so the front is the oldest handshake and a
    // newcomer is admitted even at the limit.
    if (live_.size() >= kMaxHandshakes) {
      givesWay = live_.front().session;
      live_.pop_front();
    }
    serial = nextSerial_++;
    live_.push_back({serial, sigma1.random, exchange->session()});
  }
  if (givesWay != 0) manager_.evictSession(givesWay);  // its wait ends, its thread with it
  // Matching by serial makes this harmless after an eviction: if handshake 7 was already popped,
  // its worker finds no 7 and leaves the others alone.
  const auto ended = [this, serial] {
    std::lock_guard lock(mutex_);
    std::erase_if(live_, [&](const Handshake& h) { return h.serial == serial; });
  };
  // ExchangeThreads keeps copies of its work, so the exchange travels in a shared pointer.
  std::shared_ptr<Exchange> shared(std::move(exchange));
  const bool started = threads_.start([this, shared, request = std::move(request), ended] {
    SessionHandle session = 0;
    // The peer lookup comes back empty if the session has gone again by now, and then established_
    // is not called.
    const auto node = respond(*shared, request, session).ok() ? manager_.sessionPeer(session) : std::nullopt;
    if (node && established_) established_(*node, session);
    ended();
  });
  if (!started) ended();  // dropped: the node tries again
}

Error CaseResponder::admit(Exchange& exchange, const Message& request, Sigma1& sigma1, std::optional<Fabric>& fabric,
                           CaseFabric& keys) {
  if (request.header.protocolId != kSecureChannelProtocol || request.header.opcode != kSigma1 ||
      !parseSigma1(request.payload, sigma1).ok()) {
    return refuse(exchange, kInvalidParameter, Error(kInvalidMessage));
  }
  std::lock_guard lock(mutex_);
  for (const Fabric& candidate : fabrics_) {
    const FabricCredentials& c = candidate.credentials;
    // Each fabric's keys are derived in turn until one reproduces the id sent. The id covers our
    // node id too, so a Sigma1 meant for another node of the same fabric does not match. On
    // success `keys` holds the matching fabric's values.
    if (c.nocKey && caseFabric(c.rcac, c.fabricId, c.epochKey, keys).ok() &&
        destinationId(keys, c.fabricId, c.nodeId, sigma1.random) == sigma1.destinationId) {
      fabric = candidate;
      return Error();
    }
  }
  return refuse(exchange, kNoSharedTrustRoots, Error(errors::kNotFound));
}

Error CaseResponder::respond(Exchange& exchange, const Message& request, SessionHandle& session) {
  session = 0;
  // The later keys hash the messages exactly as they travelled, so the received bytes are kept
  // rather than encoded again from the parsed form.
  const std::span<const uint8_t> sigma1Bytes = request.payload;
  Sigma1 sigma1;
  std::optional<Fabric> fabric;
  CaseFabric keys;
  // Parsed afresh because Sigma1's spans point into the payload, and accept has moved the request
  // since its own check.
  if (Error e = admit(exchange, request, sigma1, fabric, keys); !e.ok()) return e;
  const FabricCredentials& ours = fabric->credentials;

  crypto::P256Keypair ephemeral;
  Sigma2 reply;
  std::array<uint8_t, 16> resumptionId{};
  SharedSecret secret{};
  if (!ephemeral.initialize().ok() || !crypto::drbgGetBytes(reply.random).ok() ||
      !crypto::drbgGetBytes(resumptionId).ok()) {
    // The node hears the same code for a failure on our side as for a malformed message; only the
    // returned error tells them apart.
    return refuse(exchange, kInvalidParameter, Error(errors::kInternal));
  }
  if (!ecdh(ephemeral, sigma1.ephemeralKey, secret).ok()) return refuse(exchange, kInvalidParameter, Error(kInvalidMessage));
  reply.sessionId = manager_.allocateSessionId();
  reply.ephemeralKey = ephemeral.pubkey();
  reply.mrp = kLocalMrpParameters;
  SessionKey s2k{};
  RawSignature signature{};
  if (!sigma2Key(secret, keys, reply.random, reply.ephemeralKey, sigma1Bytes, s2k).ok() ||
      !signRaw(*ours.nocKey, tbsData(ours.noc, ours.icac, ephemeral.pubkey(), sigma1.ephemeralKey), signature).ok()) {
    return refuse(exchange, kInvalidParameter, Error(errors::kInternal));
  }
  Bytes tbeData2 = encodeCaseCertificates(ours.noc, ours.icac, signature, resumptionId);
  // Seals in place, so tbeData2 holds the encrypted form from here on and must outlive `reply`,
  // which only refers to it.
  const Error sealed = sealSigmaPart(2, s2k, tbeData2);
  wipe(s2k);
  if (!sealed.ok()) return refuse(exchange, kInvalidParameter, sealed);
  reply.encrypted = tbeData2;
  const Bytes sigma2Bytes = encodeSigma2(reply);
  if (Error e = exchange.send(kSecureChannelProtocol, kSigma2, sigma2Bytes); !e.ok()) return e;

  Message answer;
  if (Error e = exchange.receive(answer, sigma3Wait_); !e.ok()) return e;
  // Checked before Sigma3, and answered with nothing: a status report at this point ends the
  // handshake whatever code it carries.
  if (answer.header.protocolId == kSecureChannelProtocol && answer.header.opcode == kStatusReportOpcode) {
    return Error(errors::kAccessDenied);  // the node gave up on us
  }
  std::span<const uint8_t> encrypted;
  if (answer.header.protocolId != kSecureChannelProtocol || answer.header.opcode != kSigma3 ||
      !parseSigma3(answer.payload, encrypted).ok()) {
    return refuse(exchange, kInvalidParameter, Error(kInvalidMessage));
  }
  SessionKey s3k{};
  Bytes tbeData3;
  // The result is stored rather than tested directly, so that the key is wiped whether or not
  // opening succeeds.
  const bool opened = sigma3Key(secret, keys, sigma1Bytes, sigma2Bytes, s3k).ok() &&
                      openSigmaPart(3, s3k, encrypted, tbeData3).ok();
  wipe(s3k);
  CaseCertificates node;
  if (!opened || !parseCaseCertificates(tbeData3, node).ok()) {
    return refuse(exchange, kInvalidParameter, Error(kInvalidMessage));
  }
  uint64_t nodeId = 0;
  crypto::P256PublicKey nodeKey{};
  // No node id is expected, so whichever node the fabric's root vouches for is accepted and its id
  // is learnt from the NOC. The certificates come first because they yield the key for the
  // signature. The ephemeral keys are swapped compared with our own signature, as the signer's key
  // leads.
  if (!checkCaseCertificates(node, ours.rcac, ours.fabricId, std::nullopt, nodeId, nodeKey).ok() ||
      !verifyRaw(nodeKey, tbsData(node.noc, node.icac, sigma1.ephemeralKey, ephemeral.pubkey()), node.signature)) {
    return refuse(exchange, kInvalidParameter, Error(errors::kCertificateNotTrusted));
  }

  CaseSessionKeys sessionKeys;
  const auto peer = manager_.peerOf(exchange.session());
  if (!peer || !caseSessionKeys(secret, keys, sigma1Bytes, sigma2Bytes, answer.payload, sessionKeys).ok()) {
    return refuse(exchange, kInvalidParameter, Error(errors::kInternal));
  }
  wipe(secret);
  SecureSessionParameters parameters;
  parameters.peer = *peer;
  // Each side picks the id it will receive under: if Sigma1 named 5 and we allocated 9, local is 9
  // and peer is 5.
  parameters.localSessionId = reply.sessionId;
  parameters.peerSessionId = sigma1.sessionId;
  parameters.localNodeId = ours.nodeId;
  parameters.peerNodeId = nodeId;
  // We are the responder, so we send with the responder-to-initiator key; swapping the two would
  // leave both sides unable to decrypt.
  parameters.sendKey = sessionKeys.responderToInitiator;
  parameters.receiveKey = sessionKeys.initiatorToResponder;
  // A node that sent no parameters gets the defaults.
  parameters.mrp = sigma1.mrp.value_or(MrpParameters{});
  parameters.fabricIndex = ours.fabricIndex;
  // Added before the node hears of success, so its first message finds the session.
  const SessionHandle added = manager_.addSecureSession(parameters);
  wipe(parameters.sendKey);
  wipe(parameters.receiveKey);
  const Bytes success = encodeStatusReport({kGeneralSuccess, kSecureChannelProtocol, kSessionEstablishmentSuccess});
  if (Error e = exchange.send(kSecureChannelProtocol, kStatusReportOpcode, success); !e.ok()) {
    // Without the success report the node may not count the session as open, so ours is withdrawn
    // and `session` stays 0.
    manager_.removeSession(added);
    return e;
  }
  MATTER_LOG_PROGRESS("SC", "CASE session with node 0x%016llX on fabric %u", static_cast<unsigned long long>(nodeId),
                      ours.fabricIndex);
  session = added;
  return Error();
}

}  // namespace matter::ip
