/*
 * Runs the initiator's side of PASE, which turns a shared PIN into a secure session. One blocking
 * function drives a single exchange over the unsecured session: it asks for the PBKDF parameters,
 * feeds them with the PIN to a SPAKE2+ prover, swaps shares and confirmations, and waits for the
 * device's closing status report. The helpers build and parse the TLV payloads, and one of them
 * waits for each reply and sorts refusals from malformed messages. The order is fixed, since each
 * step uses the reply before it, and the session is registered only after the device reports
 * success.
 */
#include "platform/matter/network/ip/PaseInitiator.h"

#include <algorithm>
#include <array>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/network/ip/SessionParameters.h"
#include "platform/matter/network/ip/Spake2pProver.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace matter::ip {
namespace {

using tlv::contextTag;
using tlv::ElementType;

constexpr uint8_t kPbkdfParamRequest = 0x20, kPbkdfParamResponse = 0x21, kPake1 = 0x22, kPake2 = 0x23, kPake3 = 0x24;
// Applies to each reply separately; with three replies to wait for, a slow device can hold the
// caller for nearly 60 seconds.
constexpr Milliseconds kStepTimeout{20000};
constexpr std::string_view kContextPrefix = "CHIP PAKE V1 Commissioning";

// `salt` points into the response payload, so that message must outlive this struct. `mrp` keeps
// its defaults when the device sends no session parameters.
struct PbkdfResponse {
  uint16_t responderSessionId = 0;
  uint32_t iterations = 0;
  std::span<const uint8_t> salt;
  MrpParameters mrp;
};

Bytes pbkdfParamRequest(const std::array<uint8_t, 32>& random, uint16_t sessionId) {
  tlv::TLVWriter w;
  w.startContainer(tlv::anonymousTag(), ElementType::kStructure);
  w.putBytes(contextTag(1), random);
  w.putUnsigned(contextTag(2), sessionId);
  w.putUnsigned(contextTag(3), 0);  // the default passcode
  // False says we do not hold the PBKDF parameters yet, so the device must include them; the
  // response parser insists on them.
  w.putBoolean(contextTag(4), false);
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

// Accepts the fields in whatever order they come and ignores unknown tags. The echoed random,
// session id, iterations and salt are required; `out` may be partly filled when this fails.
Error parsePbkdfResponse(std::span<const uint8_t> payload, const std::array<uint8_t, 32>& ourRandom, PbkdfResponse& out) {
  tlv::TLVReader r;
  r.init(payload);
  if (!r.next(ElementType::kStructure, tlv::anonymousTag()).ok() || !r.enterContainer().ok()) return Error(kInvalidMessage);
  bool randomMatches = false, haveSession = false, haveParameters = false;
  while (r.next().ok()) {
    const auto tag = r.getTag();
    std::span<const uint8_t> bytes;
    if (tag == contextTag(1)) {
      // The echo ties the response to this request. The four-iterator std::equal also compares
      // lengths, so a shortened random does not match.
      randomMatches = r.getBytes(bytes).ok() && std::equal(bytes.begin(), bytes.end(), ourRandom.begin(), ourRandom.end());
    } else if (tag == contextTag(3)) {
      haveSession = r.get(out.responderSessionId).ok();
    } else if (tag == contextTag(4) && r.enterContainer().ok()) {
      bool iterations = false, salt = false;
      while (r.next().ok()) {
        if (r.getTag() == contextTag(1)) iterations = r.get(out.iterations).ok();
        if (r.getTag() == contextTag(2)) salt = r.getBytes(out.salt).ok();
      }
      // Leaving the container puts the reader back on the outer structure, so the outer loop can
      // go on to the session parameters.
      haveParameters = iterations && salt && r.exitContainer().ok();
    } else if (tag == contextTag(5)) {
      if (!parseSessionParameters(r, out.mrp).ok()) return Error(kInvalidMessage);
    }
  }
  return randomMatches && haveSession && haveParameters ? Error() : Error(kInvalidMessage);
}

// Numbers the fields from 1 in the order given, so that order is part of the wire format: Pake1's
// share and Pake3's confirmation each get tag 1.
Bytes singleBytesStructure(std::initializer_list<std::span<const uint8_t>> fields) {
  tlv::TLVWriter w;
  w.startContainer(tlv::anonymousTag(), ElementType::kStructure);
  uint8_t tag = 1;
  for (auto field : fields) w.putBytes(contextTag(tag++), field);
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

// Reads Pake2's share and confirmation.
Error parsePake2(std::span<const uint8_t> payload, std::span<const uint8_t>& share, std::span<const uint8_t>& confirmation) {
  // Both results are views into `payload` and hold only as long as it does.
  tlv::TLVReader r;
  r.init(payload);
  if (!r.next(ElementType::kStructure, tlv::anonymousTag()).ok() || !r.enterContainer().ok()) return Error(kInvalidMessage);
  bool haveShare = false, haveConfirmation = false;
  while (r.next().ok()) {
    if (r.getTag() == contextTag(1)) haveShare = r.getBytes(share).ok();
    if (r.getTag() == contextTag(2)) haveConfirmation = r.getBytes(confirmation).ok();
  }
  return haveShare && haveConfirmation ? Error() : Error(kInvalidMessage);
}

// Waits for the next message, which must be `opcode` or a status report (a refusal).
Error expect(Exchange& exchange, uint8_t opcode, Message& message) {
  if (Error e = exchange.receive(message, kStepTimeout); !e.ok()) return e;
  if (message.header.protocolId != kSecureChannelProtocol) return Error(kInvalidMessage);
  // Tested before the refusal case, so a caller waiting for a status report gets it back undecoded
  // and judges it itself. While another opcode is awaited, a report that decodes ends the attempt
  // with kAccessDenied, whatever its code.
  if (message.header.opcode == opcode) return Error();
  StatusReport report;
  if (message.header.opcode == kStatusReportOpcode && decodeStatusReport(message.payload, report).ok()) {
    return Error(errors::kAccessDenied);
  }
  return Error(kInvalidMessage);
}

}  // namespace

// Blocks the calling thread through the whole handshake. `out` is written only at the end, so an
// early return leaves it unchanged.
Error establishPase(ExchangeManager& manager, const IpEndpoint& peer, uint32_t pin, PaseSession& out) {
  const SessionHandle unsecured = manager.unsecuredSession(peer);
  std::unique_ptr<Exchange> exchange = manager.newExchange(unsecured);
  if (!exchange) return Error(errors::kIncorrectState);
  std::array<uint8_t, 32> random{};
  if (Error e = crypto::drbgGetBytes(random); !e.ok()) return e;
  const uint16_t localSessionId = manager.allocateSessionId();

  // Kept after sending because its exact bytes go into the transcript hash below.
  const Bytes request = pbkdfParamRequest(random, localSessionId);
  if (Error e = exchange->send(kSecureChannelProtocol, kPbkdfParamRequest, request); !e.ok()) return e;
  Message response;
  if (Error e = expect(*exchange, kPbkdfParamResponse, response); !e.ok()) return e;
  PbkdfResponse parameters;
  if (Error e = parsePbkdfResponse(response.payload, random, parameters); !e.ok()) return e;

  const auto prefix = std::span(reinterpret_cast<const uint8_t*>(kContextPrefix.data()), kContextPrefix.size());
  Spake2pProver prover;
  // Both sides hash the prefix, request and response as sent, so altered parameters lead to
  // different keys and a failed confirmation. The prover's kInvalidArgument is reported as
  // kInvalidMessage, the code for a malformed reply.
  if (Error e = prover.start(pin, parameters.salt, parameters.iterations, sha256({prefix, request, response.payload}));
      !e.ok()) {
    return e.code() == errors::kInvalidArgument ? Error(kInvalidMessage) : e;
  }
  if (Error e = exchange->send(kSecureChannelProtocol, kPake1, singleBytesStructure({prover.share()})); !e.ok()) return e;
  Message pake2;
  if (Error e = expect(*exchange, kPake2, pake2); !e.ok()) return e;
  std::span<const uint8_t> share, verifierConfirmation;
  if (Error e = parsePake2(pake2.payload, share, verifierConfirmation); !e.ok()) return e;
  Sha256Digest confirmation{};
  // Checks the device's confirmation before ours is sent, so a device that used another PIN never
  // receives it. On failure the exchange ends with this function, so the report is first given up
  // to 2 seconds to be acknowledged.
  if (Error e = prover.finish(share, verifierConfirmation, confirmation); !e.ok()) {
    // Tell the device, so it forgets this attempt at once and takes the next one.
    (void)exchange->send(kSecureChannelProtocol, kStatusReportOpcode,
                         encodeStatusReport({kGeneralFailure, kSecureChannelProtocol, kInvalidParameter}));
    (void)exchange->waitForAck(Milliseconds(2000));
    return e.code() == errors::kInvalidArgument ? Error(kInvalidMessage) : e;
  }
  if (Error e = exchange->send(kSecureChannelProtocol, kPake3, singleBytesStructure({confirmation})); !e.ok()) return e;
  Message status;
  if (Error e = expect(*exchange, kStatusReportOpcode, status); !e.ok()) return e;
  StatusReport report;
  if (!decodeStatusReport(status.payload, report).ok()) return Error(kInvalidMessage);
  // The device has the last word: even with matching confirmations, no session is made unless it
  // reports success.
  if (!report.success()) return Error(errors::kAccessDenied);

  // We are the initiator, so we send with the initiator-to-responder key and receive with the
  // other; swapped, neither side could decrypt. Each side chose its own session id.
  SecureSessionParameters session;
  session.peer = peer;
  session.localSessionId = localSessionId;
  session.peerSessionId = parameters.responderSessionId;
  session.sendKey = prover.secrets().initiatorToResponder;
  session.receiveKey = prover.secrets().responderToInitiator;
  session.mrp = parameters.mrp;
  out.session = manager.addSecureSession(session);
  out.attestationChallenge = prover.secrets().attestationChallenge;
  // Clears the key copies in this local struct, which would otherwise stay on the stack; it must
  // come after addSecureSession has read them.
  wipe(session.sendKey);
  wipe(session.receiveKey);
  return Error();
}

}  // namespace matter::ip
