/*
 * Answers a peer's Sigma1 with a CASE handshake and registers the resulting session with the
 * exchange manager. accept() moves an exchange onto the worker thread, where respond() matches the
 * destination id against the known fabrics, sends Sigma2, waits in receive() for Sigma3, checks
 * the node's certificates and signature, and installs the keys. The mutex covers the fabric list,
 * the queue count and the stop flag, and is not held while the handshake sends or waits. The exact
 * bytes of the three messages are kept to the end, because the key derivations run over them.
 */
#include "platform/matter/network/ip/CaseResponder.h"

#include <algorithm>
#include <optional>

#include "platform/matter/core/Logging.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/network/ip/CaseMessages.h"
#include "platform/matter/network/ip/SessionParameters.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace matter::ip {
namespace {

// Limits the wait for Sigma3, not the whole handshake: receive() covers it in up to 100 slices of
// 200 ms.
constexpr Milliseconds kStepTimeout{20000};
constexpr Milliseconds kStopCheck{200};  // how often a wait looks whether the responder stops
// The count includes the handshake under way, so with one running at most seven wait and a ninth
// exchange is dropped.
constexpr size_t kMaxQueued = 8;

// Ends the exchange with a failure status report carrying `protocolCode`, and returns `error`.
Error refuse(Exchange& exchange, uint16_t protocolCode, Error error) {
  (void)exchange.send(kSecureChannelProtocol, kStatusReportOpcode,
                      encodeStatusReport({kGeneralFailure, kSecureChannelProtocol, protocolCode}));
  MATTER_LOG_DETAIL("SC", "CASE set-up refused (status %u): error 0x%x", protocolCode, error.code());
  return error;
}

}  // namespace

CaseResponder::CaseResponder(ExchangeManager& manager) : manager_(manager) {}

CaseResponder::~CaseResponder() {
  // The lock ends with this body, before worker_ is destroyed, so work still running can take
  // mutex_, see the flag and finish.
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

void CaseResponder::addFabric(const FabricCredentials& fabric, std::shared_ptr<const crypto::P256Keypair> key) {
  std::lock_guard lock(mutex_);
  // Erasing first keeps one entry per root and fabric id; a handshake already under way goes on
  // with its own copy.
  std::erase_if(fabrics_, [&](const Fabric& f) {
    return f.credentials.rcac == fabric.rcac && f.credentials.fabricId == fabric.fabricId;
  });
  fabrics_.push_back({fabric, std::move(key)});
}

void CaseResponder::accept(std::unique_ptr<Exchange> exchange, Message sigma1) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queued_ >= kMaxQueued) return;  // the exchange closes as it goes
    ++queued_;
  }
  // The work queue keeps copies of its work, so the exchange travels in a shared pointer.
  std::shared_ptr<Exchange> shared(std::move(exchange));
  worker_.post([this, shared, sigma1 = std::move(sigma1)] {
    // Work still queued when the destructor runs sees the flag here and skips its handshake, so
    // the join does not wait for a peer's answer per entry.
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    SessionHandle session = 0;
    if (!stopping) (void)respond(*shared, sigma1, session);
    // Taken after respond(), which locks the same non-recursive mutex itself; holding it across
    // that call would deadlock.
    std::lock_guard lock(mutex_);
    --queued_;
  });
}

Error CaseResponder::receive(Exchange& exchange, Message& out) {
  for (Milliseconds waited{0}; waited < kStepTimeout; waited += kStopCheck) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return Error(errors::kTimeout);
    }
    Error e = exchange.receive(out, kStopCheck);
    // A timeout of one slice means nothing has come yet, so the loop goes on; a message or another
    // error ends the wait at once.
    if (e.code() != errors::kTimeout) return e;
  }
  return Error(errors::kTimeout);
}

Error CaseResponder::respond(Exchange& exchange, const Message& request, SessionHandle& session) {
  session = 0;
  // The ephemeral key in sigma1 is also a span into this payload, so the request has to outlive
  // the handshake.
  const std::span<const uint8_t> sigma1Bytes = request.payload;
  Sigma1 sigma1;
  if (request.header.protocolId != kSecureChannelProtocol || request.header.opcode != kSigma1 ||
      !parseSigma1(sigma1Bytes, sigma1).ok()) {
    return refuse(exchange, kInvalidParameter, Error(kInvalidMessage));
  }

  std::optional<Fabric> fabric;
  CaseFabric keys;
  {
    std::lock_guard lock(mutex_);
    for (const Fabric& candidate : fabrics_) {
      const FabricCredentials& c = candidate.credentials;
      // Candidates without a NOC key are skipped, since Sigma2 could not be signed for them. keys
      // is derived anew per candidate, and the break leaves it holding the matching fabric's
      // values for the steps below.
      if (c.nocKey && caseFabric(c.rcac, c.fabricId, c.epochKey, keys).ok() &&
          destinationId(keys, c.fabricId, c.nodeId, sigma1.random) == sigma1.destinationId) {
        // The copy shares ownership of the key pair, so ours.nocKey stays valid if addFabric()
        // replaces the entry once the lock is released.
        fabric = candidate;
        break;
      }
    }
  }
  if (!fabric) return refuse(exchange, kNoSharedTrustRoots, Error(errors::kNotFound));
  const FabricCredentials& ours = fabric->credentials;

  crypto::P256Keypair ephemeral;
  Sigma2 reply;
  std::array<uint8_t, 16> resumptionId{};
  SharedSecret secret{};
  if (!ephemeral.initialize().ok() || !crypto::drbgGetBytes(reply.random).ok() ||
      !crypto::drbgGetBytes(resumptionId).ok()) {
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
  const Error sealed = sealSigmaPart(2, s2k, tbeData2);
  wipe(s2k);
  if (!sealed.ok()) return refuse(exchange, kInvalidParameter, sealed);
  // This is a span over tbeData2, which must stay unchanged until encodeSigma2() has run.
  reply.encrypted = tbeData2;
  const Bytes sigma2Bytes = encodeSigma2(reply);
  if (Error e = exchange.send(kSecureChannelProtocol, kSigma2, sigma2Bytes); !e.ok()) return e;

  Message answer;
  if (Error e = receive(exchange, answer); !e.ok()) return e;
  // Tested before the Sigma3 check, so that a node's status report is not answered with another
  // one.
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
  const bool opened = sigma3Key(secret, keys, sigma1Bytes, sigma2Bytes, s3k).ok() &&
                      openSigmaPart(3, s3k, encrypted, tbeData3).ok();
  wipe(s3k);
  CaseCertificates node;
  if (!opened || !parseCaseCertificates(tbeData3, node).ok()) {
    return refuse(exchange, kInvalidParameter, Error(kInvalidMessage));
  }
  uint64_t nodeId = 0;
  crypto::P256PublicKey nodeKey{};
  // The certificate check comes first because it yields nodeKey, which the signature check needs.
  // The node signed from its own side, so its ephemeral key precedes ours, the reverse of what we
  // signed.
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
  parameters.localSessionId = reply.sessionId;
  parameters.peerSessionId = sigma1.sessionId;
  parameters.localNodeId = ours.nodeId;
  parameters.peerNodeId = nodeId;
  // We are the responder here, so the two directions are the opposite of what the initiator
  // installs; swapping them would leave both sides unable to decrypt.
  parameters.sendKey = sessionKeys.responderToInitiator;
  parameters.receiveKey = sessionKeys.initiatorToResponder;
  parameters.mrp = sigma1.mrp.value_or(MrpParameters{});
  parameters.fabricIndex = ours.fabricIndex;
  // Added before the node hears of success, so its first message finds the session.
  const SessionHandle added = manager_.addSecureSession(parameters);
  wipe(parameters.sendKey);
  wipe(parameters.receiveKey);
  const Bytes success = encodeStatusReport({kGeneralSuccess, kSecureChannelProtocol, kSessionEstablishmentSuccess});
  // The session is already registered at this point, so a failed send has to take it out again.
  if (Error e = exchange.send(kSecureChannelProtocol, kStatusReportOpcode, success); !e.ok()) {
    manager_.removeSession(added);
    return e;
  }
  MATTER_LOG_PROGRESS("SC", "CASE session with node 0x%016llX on fabric %u", static_cast<unsigned long long>(nodeId),
                      ours.fabricIndex);
  session = added;
  return Error();
}

}  // namespace matter::ip
