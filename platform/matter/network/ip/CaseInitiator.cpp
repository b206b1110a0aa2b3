/*
 * Runs the handshake as one straight sequence on a single unsecured exchange: send Sigma1, check
 * Sigma2, send Sigma3, wait for the status report, then register the session. Each step returns at
 * the first error, so `session` is assigned only after the node has accepted. The encoded bytes of
 * all three messages are kept to the end, because the keys are derived from hashes over exactly
 * what was sent and received.
 */
#include "platform/matter/network/ip/CaseInitiator.h"

#include <algorithm>

#include "platform/matter/core/Wipe.h"
#include "platform/matter/network/ip/CaseMessages.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace matter::ip {
namespace {

// Applies to each wait separately; with two answers to wait for, the receives alone can block for
// up to 40 seconds.
constexpr Milliseconds kStepTimeout{20000};

}  // namespace

Error establishCase(ExchangeManager& manager, const IpEndpoint& peer, uint64_t peerNodeId,
                    const FabricCredentials& fabric, SessionHandle& session) {
  CaseFabric keys;
  // Checked before anything is sent, so unusable credentials cost no network traffic or session
  // id.
  if (!fabric.nocKey || !caseFabric(fabric.rcac, fabric.fabricId, fabric.epochKey, keys).ok()) {
    return Error(errors::kInvalidArgument);
  }

  crypto::P256Keypair ephemeral;
  Sigma1 request;
  if (Error e = ephemeral.initialize(); !e.ok()) return e;
  if (Error e = crypto::drbgGetBytes(request.random); !e.ok()) return e;
  request.destinationId = destinationId(keys, fabric.fabricId, peerNodeId, request.random);
  request.sessionId = manager.allocateSessionId();
  request.ephemeralKey = ephemeral.pubkey();
  const uint16_t localSessionId = request.sessionId;
  const Bytes sigma1 = encodeSigma1(request);

  auto exchange = manager.newExchange(manager.unsecuredSession(peer));
  if (!exchange) return Error(errors::kIncorrectState);
  if (Error e = exchange->send(kSecureChannelProtocol, kSigma1, sigma1); !e.ok()) return e;
  Message answer;
  if (Error e = exchange->receive(answer, kStepTimeout); !e.ok()) return e;
  if (answer.header.protocolId != kSecureChannelProtocol) return Error(kInvalidMessage);
  if (answer.header.opcode == kStatusReportOpcode) return Error(errors::kAccessDenied);
  if (answer.header.opcode != kSigma2) return Error(kInvalidMessage);
  // A copy is needed: `sigma2` holds views into these bytes, and `answer` is reused for the status
  // report while the key derivations still need Sigma2.
  const Bytes sigma2Bytes = answer.payload;
  Sigma2 sigma2;
  if (Error e = parseSigma2(sigma2Bytes, sigma2); !e.ok()) return e;

  SharedSecret secret{};
  if (!ecdh(ephemeral, sigma2.ephemeralKey, secret).ok()) return Error(kInvalidMessage);
  SessionKey s2k{};
  if (Error e = sigma2Key(secret, keys, sigma2.random, sigma2.ephemeralKey, sigma1, s2k); !e.ok()) return e;
  Bytes tbeData2;
  // Decryption succeeds only if both sides derived the same key, which takes the same group key,
  // shared secret and Sigma1 bytes.
  if (!openSigmaPart(2, s2k, sigma2.encrypted, tbeData2).ok()) return Error(errors::kCertificateNotTrusted);
  CaseCertificates node;
  if (Error e = parseCaseCertificates(tbeData2, node); !e.ok()) return e;
  crypto::P256PublicKey nodeKey{};
  uint64_t nodeId = 0;
  if (Error e = checkCaseCertificates(node, fabric.rcac, fabric.fabricId, peerNodeId, nodeId, nodeKey); !e.ok()) return e;
  // The signer puts its own ephemeral key first, so here the node's key precedes ours; the
  // signature we make below has them the other way round.
  if (!verifyRaw(nodeKey, tbsData(node.noc, node.icac, sigma2.ephemeralKey, ephemeral.pubkey()), node.signature)) {
    return Error(errors::kCertificateNotTrusted);
  }

  RawSignature signature{};
  if (Error e = signRaw(*fabric.nocKey, tbsData(fabric.noc, fabric.icac, ephemeral.pubkey(), sigma2.ephemeralKey),
                        signature);
      !e.ok()) {
    return e;
  }
  SessionKey s3k{};
  if (Error e = sigma3Key(secret, keys, sigma1, sigma2Bytes, s3k); !e.ok()) return e;
  Bytes tbeData3 = encodeCaseCertificates(fabric.noc, fabric.icac, signature);
  if (Error e = sealSigmaPart(3, s3k, tbeData3); !e.ok()) return e;
  const Bytes sigma3 = encodeSigma3(tbeData3);
  if (Error e = exchange->send(kSecureChannelProtocol, kSigma3, sigma3); !e.ok()) return e;
  if (Error e = exchange->receive(answer, kStepTimeout); !e.ok()) return e;
  StatusReport report;
  if (answer.header.protocolId != kSecureChannelProtocol || answer.header.opcode != kStatusReportOpcode ||
      !decodeStatusReport(answer.payload, report).ok()) {
    return Error(kInvalidMessage);
  }
  if (!report.success()) return Error(errors::kAccessDenied);

  // The session keys also cover Sigma3, so they differ from the two handshake keys and can only be
  // derived once it is encoded.
  CaseSessionKeys sessionKeys;
  if (Error e = caseSessionKeys(secret, keys, sigma1, sigma2Bytes, sigma3, sessionKeys); !e.ok()) return e;
  SecureSessionParameters parameters;
  parameters.peer = peer;
  parameters.localSessionId = localSessionId;
  parameters.peerSessionId = sigma2.sessionId;
  parameters.localNodeId = fabric.nodeId;
  parameters.peerNodeId = peerNodeId;
  // As initiator we send with the initiator-to-responder key; a responder has to assign the two
  // the other way round.
  parameters.sendKey = sessionKeys.initiatorToResponder;
  parameters.receiveKey = sessionKeys.responderToInitiator;
  parameters.mrp = sigma2.mrp;
  parameters.fabricIndex = fabric.fabricIndex;
  session = manager.addSecureSession(parameters);
  wipe(secret);
  wipe(s2k);
  wipe(s3k);
  wipe(parameters.sendKey);
  wipe(parameters.receiveKey);
  return Error();
}

}  // namespace matter::ip
