#include "platform/matter/network/ip/CaseInitiator.h"

#include <algorithm>
#include <array>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/ip/OperationalCrypto.h"
#include "platform/matter/network/ip/SessionParameters.h"
#include "platform/matter/network/ip/Spake2pProver.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace matter::ip {
namespace {

using tlv::anonymousTag;
using tlv::contextTag;
using tlv::ElementType;

constexpr uint8_t kSigma1 = 0x30, kSigma2 = 0x31, kSigma3 = 0x32;
constexpr Milliseconds kStepTimeout{20000};
constexpr std::string_view kSigma2Nonce = "NCASE_Sigma2N", kSigma3Nonce = "NCASE_Sigma3N";

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

template <typename... Parts>
Bytes concat(const Parts&... parts) {
  Bytes out;
  (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
  return out;
}

// A structure of byte strings under context tags 1, 2, ... (an empty part is left out, its tag
// skipped), as the signed and encrypted Sigma parts are made.
Bytes byteStructure(std::initializer_list<std::span<const uint8_t>> parts) {
  tlv::TLVWriter w;
  w.startContainer(anonymousTag(), ElementType::kStructure);
  uint8_t tag = 1;
  for (auto part : parts) {
    if (!part.empty()) w.putBytes(contextTag(tag), part);
    ++tag;
  }
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

struct Sigma2 {
  std::array<uint8_t, 32> random{};
  uint16_t sessionId = 0;
  std::span<const uint8_t> ephemeralKey, encrypted;
  MrpParameters mrp;
};

Error parseSigma2(std::span<const uint8_t> payload, Sigma2& out) {
  tlv::TLVReader r;
  r.init(payload);
  if (!r.next(ElementType::kStructure, anonymousTag()).ok() || !r.enterContainer().ok()) return Error(kInvalidMessage);
  bool random = false, session = false, key = false, encrypted = false;
  while (r.next().ok()) {
    std::span<const uint8_t> bytes;
    if (r.getTag() == contextTag(1) && r.getBytes(bytes).ok() && bytes.size() == 32) {
      std::copy(bytes.begin(), bytes.end(), out.random.begin());
      random = true;
    } else if (r.getTag() == contextTag(2)) {
      session = r.get(out.sessionId).ok();
    } else if (r.getTag() == contextTag(3)) {
      key = r.getBytes(out.ephemeralKey).ok() && out.ephemeralKey.size() == crypto::kP256PublicKeyLength;
    } else if (r.getTag() == contextTag(4)) {
      encrypted = r.getBytes(out.encrypted).ok() && out.encrypted.size() > kMessageTagLength;
    } else if (r.getTag() == contextTag(5)) {
      if (!parseSessionParameters(r, out.mrp).ok()) return Error(kInvalidMessage);
    }
  }
  return random && session && key && encrypted ? Error() : Error(kInvalidMessage);
}

struct NodeCertificates {
  Bytes noc, icac;
  std::span<const uint8_t> signature;
};

Error parseTbeData2(std::span<const uint8_t> clear, NodeCertificates& out) {
  tlv::TLVReader r;
  r.init(clear);
  if (!r.next(ElementType::kStructure, anonymousTag()).ok() || !r.enterContainer().ok()) return Error(kInvalidMessage);
  while (r.next().ok()) {
    std::span<const uint8_t> bytes;
    if (!r.getBytes(bytes).ok()) continue;
    if (r.getTag() == contextTag(1)) out.noc.assign(bytes.begin(), bytes.end());
    if (r.getTag() == contextTag(2)) out.icac.assign(bytes.begin(), bytes.end());
    if (r.getTag() == contextTag(3)) out.signature = bytes;
  }
  return !out.noc.empty() && out.signature.size() == 64 ? Error() : Error(kInvalidMessage);
}

// Checks that the node's NOC (through its ICAC, when sent) chains to our root and names
// `peerNodeId` on our fabric; `publicKey` is the NOC's key.
Error checkNodeCertificates(const NodeCertificates& node, const FabricCredentials& fabric, uint64_t peerNodeId,
                            crypto::P256PublicKey& publicKey) {
  Bytes nocDer, icacDer, rootDer;
  if (!crypto::convertMatterTlvToX509(node.noc, nocDer).ok() || !crypto::convertMatterTlvToX509(fabric.rcac, rootDer).ok() ||
      (!node.icac.empty() && !crypto::convertMatterTlvToX509(node.icac, icacDer).ok())) {
    return Error(errors::kCertificateNotTrusted);
  }
  const bool chained = node.icac.empty()
                           ? crypto::isSignedBy(nocDer, rootDer)
                           : crypto::isSignedBy(icacDer, rootDer) && crypto::isSignedBy(nocDer, icacDer);
  crypto::MatterDistinguishedName subject;
  if (!chained || !crypto::extractSubjectDN(nocDer, subject).ok() || subject.nodeId != peerNodeId ||
      subject.fabricId != fabric.fabricId || !crypto::extractPublicKey(nocDer, publicKey).ok()) {
    return Error(errors::kCertificateNotTrusted);
  }
  return Error();
}

}  // namespace

Error establishCase(ExchangeManager& manager, const IpEndpoint& peer, uint64_t peerNodeId,
                    const FabricCredentials& fabric, SessionHandle& session) {
  if (!fabric.nocKey || fabric.epochKey.size() != 16) return Error(errors::kInvalidArgument);
  Bytes rootDer;
  crypto::P256PublicKey rootKey{};
  uint64_t compressedFabricId = 0;
  std::array<uint8_t, 16> ipk{};
  if (!crypto::convertMatterTlvToX509(fabric.rcac, rootDer).ok() || !crypto::extractPublicKey(rootDer, rootKey).ok() ||
      !crypto::generateCompressedFabricId(rootKey, fabric.fabricId, compressedFabricId).ok() ||
      !operationalGroupKey(fabric.epochKey, compressedFabricId, ipk).ok()) {
    return Error(errors::kInvalidArgument);
  }

  crypto::P256Keypair ephemeral;
  std::array<uint8_t, 32> random{};
  if (Error e = ephemeral.initialize(); !e.ok()) return e;
  if (Error e = crypto::drbgGetBytes(random); !e.ok()) return e;
  std::array<uint8_t, 8> fabricIdLe{}, nodeIdLe{};
  for (int i = 0; i < 8; ++i) {
    fabricIdLe[static_cast<size_t>(i)] = static_cast<uint8_t>(fabric.fabricId >> (8 * i));
    nodeIdLe[static_cast<size_t>(i)] = static_cast<uint8_t>(peerNodeId >> (8 * i));
  }
  const Sha256Digest destinationId = hmacSha256(ipk, concat(random, rootKey, fabricIdLe, nodeIdLe));
  const uint16_t localSessionId = manager.allocateSessionId();

  tlv::TLVWriter w;
  w.startContainer(anonymousTag(), ElementType::kStructure);
  w.putBytes(contextTag(1), random);
  w.putUnsigned(contextTag(2), localSessionId);
  w.putBytes(contextTag(3), destinationId);
  w.putBytes(contextTag(4), ephemeral.pubkey());
  w.endContainer();
  Bytes sigma1;
  w.finalize(sigma1);

  auto exchange = manager.newExchange(manager.unsecuredSession(peer));
  if (!exchange) return Error(errors::kIncorrectState);
  if (Error e = exchange->send(kSecureChannelProtocol, kSigma1, sigma1); !e.ok()) return e;
  Message answer;
  if (Error e = exchange->receive(answer, kStepTimeout); !e.ok()) return e;
  if (answer.header.protocolId != kSecureChannelProtocol) return Error(kInvalidMessage);
  if (answer.header.opcode == kStatusReportOpcode) return Error(errors::kAccessDenied);
  if (answer.header.opcode != kSigma2) return Error(kInvalidMessage);
  const Bytes sigma2Bytes = answer.payload;
  Sigma2 sigma2;
  if (Error e = parseSigma2(sigma2Bytes, sigma2); !e.ok()) return e;

  SharedSecret secret{};
  if (!ecdh(ephemeral, sigma2.ephemeralKey, secret).ok()) return Error(kInvalidMessage);
  const Sha256Digest sigma1Hash = sha256({sigma1});
  SessionKey s2k{};
  if (Error e = hkdfSha256(secret, concat(ipk, sigma2.random, sigma2.ephemeralKey, sigma1Hash), "Sigma2", s2k); !e.ok()) {
    return e;
  }
  Bytes tbeData2;
  if (!decryptWithNonce(s2k, bytesOf(kSigma2Nonce), {}, sigma2.encrypted, tbeData2).ok()) {
    return Error(errors::kCertificateNotTrusted);
  }
  NodeCertificates node;
  if (Error e = parseTbeData2(tbeData2, node); !e.ok()) return e;
  crypto::P256PublicKey nodeKey{};
  if (Error e = checkNodeCertificates(node, fabric, peerNodeId, nodeKey); !e.ok()) return e;
  if (!verifyRaw(nodeKey, byteStructure({node.noc, node.icac, sigma2.ephemeralKey, ephemeral.pubkey()}), node.signature)) {
    return Error(errors::kCertificateNotTrusted);
  }

  RawSignature signature{};
  if (Error e = signRaw(*fabric.nocKey, byteStructure({fabric.noc, fabric.icac, ephemeral.pubkey(), sigma2.ephemeralKey}),
                        signature);
      !e.ok()) {
    return e;
  }
  SessionKey s3k{};
  if (Error e = hkdfSha256(secret, concat(ipk, sha256({sigma1, sigma2Bytes})), "Sigma3", s3k); !e.ok()) return e;
  Bytes tbeData3 = byteStructure({fabric.noc, fabric.icac, signature});
  if (Error e = encryptWithNonce(s3k, bytesOf(kSigma3Nonce), {}, tbeData3); !e.ok()) return e;
  const Bytes sigma3 = byteStructure({tbeData3});
  if (Error e = exchange->send(kSecureChannelProtocol, kSigma3, sigma3); !e.ok()) return e;
  if (Error e = exchange->receive(answer, kStepTimeout); !e.ok()) return e;
  StatusReport report;
  if (answer.header.protocolId != kSecureChannelProtocol || answer.header.opcode != kStatusReportOpcode ||
      !decodeStatusReport(answer.payload, report).ok()) {
    return Error(kInvalidMessage);
  }
  if (!report.success()) return Error(errors::kAccessDenied);

  std::array<uint8_t, 48> keys{};
  if (Error e = hkdfSha256(secret, concat(ipk, sha256({sigma1, sigma2Bytes, sigma3})), "SessionKeys", keys); !e.ok()) {
    return e;
  }
  SecureSessionParameters parameters;
  parameters.peer = peer;
  parameters.localSessionId = localSessionId;
  parameters.peerSessionId = sigma2.sessionId;
  parameters.localNodeId = fabric.nodeId;
  parameters.peerNodeId = peerNodeId;
  std::copy_n(keys.begin(), 16, parameters.sendKey.begin());
  std::copy_n(keys.begin() + 16, 16, parameters.receiveKey.begin());
  parameters.mrp = sigma2.mrp;
  parameters.fabricIndex = fabric.fabricIndex;
  session = manager.addSecureSession(parameters);
  wipe(keys);
  wipe(secret);
  wipe(s2k);
  wipe(s3k);
  wipe(parameters.sendKey);
  wipe(parameters.receiveKey);
  return Error();
}

}  // namespace matter::ip
