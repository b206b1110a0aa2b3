/*
 * Encodes and parses the Sigma messages and derives the keys that protect them, for both the
 * initiator and the responder. caseFabric() comes first, since its group key enters the
 * destination id and every key derivation. Each later key hashes more of the conversation: Sigma1
 * for the Sigma2 key, Sigma1 and Sigma2 for the Sigma3 key, all three for the session keys. The
 * functions keep no state between calls, and several parsed fields are views into the input, which
 * must outlive them.
 */
#include "platform/matter/network/ip/CaseMessages.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/ip/SessionParameters.h"

namespace matter::ip {
namespace {

using tlv::anonymousTag;
using tlv::contextTag;
using tlv::ElementType;

constexpr size_t kResumptionIdLength = 16;

// A view, not a copy, and without a terminating zero: "NCASE_Sigma2N" gives exactly 13 bytes, the
// nonce length AES-CCM uses here.
std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Joins the parts with no lengths or separators, so both sides must pass them in the same order to
// get the same hash or key.
template <typename... Parts>
Bytes concat(const Parts&... parts) {
  Bytes out;
  (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
  return out;
}

// The anonymous structure that every Sigma message and part is, with `members` written into it.
Bytes structure(const std::function<void(tlv::TLVWriter&)>& members) {
  tlv::TLVWriter w;
  w.startContainer(anonymousTag(), ElementType::kStructure);
  members(w);
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

// A structure of byte strings under context tags 1, 2, ... (an empty part is left out, its tag
// skipped), as the signed and encrypted Sigma parts are made.
Bytes byteStructure(std::initializer_list<std::span<const uint8_t>> parts) {
  // With parts {noc, empty, keyA, keyB} the tags written are 1, 3 and 4, so a missing ICAC does
  // not shift the keys.
  return structure([&](tlv::TLVWriter& w) {
    uint8_t tag = 1;
    for (auto part : parts) {
      if (!part.empty()) w.putBytes(contextTag(tag), part);
      ++tag;
    }
  });
}

// Calls `member` with the reader on each member of the anonymous structure `payload` is.
// kInvalidMessage when it is no such structure or `member` returns false.
Error forEachMember(std::span<const uint8_t> payload, const std::function<bool(tlv::TLVReader&)>& member) {
  tlv::TLVReader r;
  r.init(payload);
  if (!r.next(ElementType::kStructure, anonymousTag()).ok() || !r.enterContainer().ok()) return Error(kInvalidMessage);
  Error e;
  // The loop stops on any reader error; only the end of the structure counts as success, so
  // truncated or broken TLV is rejected even after good members.
  while ((e = r.next()).ok()) {
    if (!member(r)) return Error(kInvalidMessage);
  }
  return e.code() == tlv::kEndOfTlv ? Error() : Error(kInvalidMessage);
}

// The member at the reader as a byte string of exactly `length` bytes (any length when 0).
bool bytesMember(const tlv::TLVReader& r, size_t length, std::span<const uint8_t>& out) {
  return r.getBytes(out).ok() && (length == 0 || out.size() == length);
}

// Copies only when the length is exactly N; otherwise `out` keeps its old content and the caller's
// flag becomes false.
template <size_t N>
bool arrayMember(const tlv::TLVReader& r, std::array<uint8_t, N>& out) {
  std::span<const uint8_t> bytes;
  if (!bytesMember(r, N, bytes)) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

// Fixes the byte order whatever the host's: 0x0102 becomes 02 01 followed by six zero bytes.
std::array<uint8_t, 8> littleEndian(uint64_t value) {
  std::array<uint8_t, 8> out{};
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

// A constant nonce works because each Sigma key comes from fresh handshake values and encrypts a
// single part. Any number other than 2 selects the Sigma3 nonce.
std::string_view nonceOf(int sigmaNumber) { return sigmaNumber == 2 ? "NCASE_Sigma2N" : "NCASE_Sigma3N"; }

}  // namespace

// The order of the checks matters: the compressed fabric id needs the root key, and the group key
// needs the compressed id. On failure `out` may be partly filled and must not be used.
Error caseFabric(std::span<const uint8_t> rcac, uint64_t fabricId, std::span<const uint8_t> epochKey, CaseFabric& out) {
  Bytes rootDer;
  if (epochKey.size() != 16 || !crypto::convertMatterTlvToX509(rcac, rootDer).ok() ||
      !crypto::extractPublicKey(rootDer, out.rootKey).ok() ||
      !crypto::generateCompressedFabricId(out.rootKey, fabricId, out.compressedFabricId).ok() ||
      !operationalGroupKey(epochKey, out.compressedFabricId, out.ipk).ok()) {
    return Error(errors::kInvalidArgument);
  }
  return Error();
}

// Only a holder of the group key can compute or match this value, and the random makes it differ
// on each attempt, so the node id is not readable from Sigma1.
Sha256Digest destinationId(const CaseFabric& fabric, uint64_t fabricId, uint64_t nodeId, const CaseRandom& random) {
  return hmacSha256(fabric.ipk, concat(random, fabric.rootKey, littleEndian(fabricId), littleEndian(nodeId)));
}

Bytes encodeSigma1(const Sigma1& sigma1) {
  return structure([&](tlv::TLVWriter& w) {
    w.putBytes(contextTag(1), sigma1.random);
    w.putUnsigned(contextTag(2), sigma1.sessionId);
    w.putBytes(contextTag(3), sigma1.destinationId);
    w.putBytes(contextTag(4), sigma1.ephemeralKey);
  });
}

// Unknown tags are skipped, and a repeated tag overwrites the earlier value and its flag, so the
// last one decides. `ephemeralKey` stays a view into `payload`.
Error parseSigma1(std::span<const uint8_t> payload, Sigma1& out) {
  bool random = false, session = false, destination = false, key = false, resumptionId = false, resumeMic = false;
  const Error e = forEachMember(payload, [&](tlv::TLVReader& r) {
    std::span<const uint8_t> bytes;
    const auto tag = r.getTag();
    if (tag == contextTag(1)) random = arrayMember(r, out.random);
    if (tag == contextTag(2)) session = r.get(out.sessionId).ok();
    if (tag == contextTag(3)) destination = arrayMember(r, out.destinationId);
    if (tag == contextTag(4)) key = bytesMember(r, crypto::kP256PublicKeyLength, out.ephemeralKey);
    if (tag == contextTag(6)) resumptionId = bytesMember(r, kResumptionIdLength, bytes);
    if (tag == contextTag(7)) resumeMic = bytesMember(r, kMessageTagLength, bytes);
    // Session parameters are optional, but if present they must parse; a bad one ends the walk at
    // once, unlike the other tags, which only leave their flag false.
    if (tag != contextTag(5)) return true;
    MrpParameters mrp;
    if (!parseSessionParameters(r, mrp).ok()) return false;
    out.mrp = mrp;
    return true;
  });
  // Resumption needs both the id and its MIC at the right length. One alone does not fail the
  // message, which is then treated as a request for a full handshake.
  out.asksResumption = resumptionId && resumeMic;
  return e.ok() && random && session && destination && key ? Error() : Error(kInvalidMessage);
}

Bytes encodeSigma2(const Sigma2& sigma2) {
  return structure([&](tlv::TLVWriter& w) {
    w.putBytes(contextTag(1), sigma2.random);
    w.putUnsigned(contextTag(2), sigma2.sessionId);
    w.putBytes(contextTag(3), sigma2.ephemeralKey);
    w.putBytes(contextTag(4), sigma2.encrypted);
    encodeSessionParameters(w, contextTag(5), sigma2.mrp);
  });
}

Error parseSigma2(std::span<const uint8_t> payload, Sigma2& out) {
  bool random = false, session = false, key = false, encrypted = false;
  const Error e = forEachMember(payload, [&](tlv::TLVReader& r) {
    const auto tag = r.getTag();
    if (tag == contextTag(1)) random = arrayMember(r, out.random);
    if (tag == contextTag(2)) session = r.get(out.sessionId).ok();
    if (tag == contextTag(3)) key = bytesMember(r, crypto::kP256PublicKeyLength, out.ephemeralKey);
    // Must be longer than the authentication tag, so that at least one encrypted byte remains.
    if (tag == contextTag(4)) encrypted = bytesMember(r, 0, out.encrypted) && out.encrypted.size() > kMessageTagLength;
    // Without tag 5 the member is accepted and `out.mrp` keeps the value it had before the call.
    return tag != contextTag(5) || parseSessionParameters(r, out.mrp).ok();
  });
  return e.ok() && random && session && key && encrypted ? Error() : Error(kInvalidMessage);
}

Bytes encodeSigma3(std::span<const uint8_t> encrypted) { return byteStructure({encrypted}); }

Error parseSigma3(std::span<const uint8_t> payload, std::span<const uint8_t>& encrypted) {
  bool found = false;
  const Error e = forEachMember(payload, [&](tlv::TLVReader& r) {
    if (r.getTag() == contextTag(1)) found = bytesMember(r, 0, encrypted) && encrypted.size() > kMessageTagLength;
    return true;
  });
  return e.ok() && found ? Error() : Error(kInvalidMessage);
}

Bytes tbsData(std::span<const uint8_t> noc, std::span<const uint8_t> icac, std::span<const uint8_t> ownEphemeralKey,
              std::span<const uint8_t> peerEphemeralKey) {
  return byteStructure({noc, icac, ownEphemeralKey, peerEphemeralKey});
}

Bytes encodeCaseCertificates(std::span<const uint8_t> noc, std::span<const uint8_t> icac, const RawSignature& signature,
                             std::span<const uint8_t> resumptionId) {
  return byteStructure({noc, icac, signature, resumptionId});
}

// Members that are not byte strings are ignored, and so is the resumption id under tag 4. The NOC
// and ICAC are copied, but `signature` is a view, so `clear` must stay alive until it is verified.
// An absent ICAC leaves `out.icac` untouched.
Error parseCaseCertificates(std::span<const uint8_t> clear, CaseCertificates& out) {
  const Error e = forEachMember(clear, [&](tlv::TLVReader& r) {
    std::span<const uint8_t> bytes;
    if (!r.getBytes(bytes).ok()) return true;
    if (r.getTag() == contextTag(1)) out.noc.assign(bytes.begin(), bytes.end());
    if (r.getTag() == contextTag(2)) out.icac.assign(bytes.begin(), bytes.end());
    if (r.getTag() == contextTag(3)) out.signature = bytes;
    return true;
  });
  return e.ok() && !out.noc.empty() && out.signature.size() == 64 ? Error() : Error(kInvalidMessage);
}

// The salt is the group key, the responder's random and ephemeral key, then the hash of Sigma1; a
// change to Sigma1 on the way therefore gives the two sides different keys.
Error sigma2Key(const SharedSecret& secret, const CaseFabric& fabric, const CaseRandom& responderRandom,
                std::span<const uint8_t> responderEphemeralKey, std::span<const uint8_t> sigma1, SessionKey& key) {
  return hkdfSha256(secret, concat(fabric.ipk, responderRandom, responderEphemeralKey, sha256({sigma1})), "Sigma2", key);
}

Error sigma3Key(const SharedSecret& secret, const CaseFabric& fabric, std::span<const uint8_t> sigma1,
                std::span<const uint8_t> sigma2, SessionKey& key) {
  return hkdfSha256(secret, concat(fabric.ipk, sha256({sigma1, sigma2})), "Sigma3", key);
}

// Encrypts `data` in place with no associated data; openSigmaPart() must use the same number,
// since it selects the nonce.
Error sealSigmaPart(int sigmaNumber, const SessionKey& key, Bytes& data) {
  return encryptWithNonce(key, bytesOf(nonceOf(sigmaNumber)), {}, data);
}

Error openSigmaPart(int sigmaNumber, const SessionKey& key, std::span<const uint8_t> sealed, Bytes& clear) {
  return decryptWithNonce(key, bytesOf(nonceOf(sigmaNumber)), {}, sealed, clear);
}

CaseSessionKeys::~CaseSessionKeys() {
  wipe(initiatorToResponder);
  wipe(responderToInitiator);
}

// One derivation yields 48 bytes: 0 to 15 become the initiator's sending key and 16 to 31 the
// responder's. `keys` is written only on success, while the buffer is wiped either way.
Error caseSessionKeys(const SharedSecret& secret, const CaseFabric& fabric, std::span<const uint8_t> sigma1,
                      std::span<const uint8_t> sigma2, std::span<const uint8_t> sigma3, CaseSessionKeys& keys) {
  std::array<uint8_t, 48> derived{};
  Error e = hkdfSha256(secret, concat(fabric.ipk, sha256({sigma1, sigma2, sigma3})), "SessionKeys", derived);
  if (e.ok()) {
    std::copy_n(derived.begin(), 16, keys.initiatorToResponder.begin());
    std::copy_n(derived.begin() + 16, 16, keys.responderToInitiator.begin());
  }
  wipe(derived);
  return e;
}

// `expectedNodeId` is set by an initiator, which knows whom it called; left empty, any node id of
// the fabric is accepted. `nodeId` is written only when every check has passed.
Error checkCaseCertificates(const CaseCertificates& peer, std::span<const uint8_t> rcac, uint64_t fabricId,
                            std::optional<uint64_t> expectedNodeId, uint64_t& nodeId, crypto::P256PublicKey& publicKey) {
  Bytes nocDer, icacDer, rootDer;
  if (!crypto::convertMatterTlvToX509(peer.noc, nocDer).ok() || !crypto::convertMatterTlvToX509(rcac, rootDer).ok() ||
      (!peer.icac.empty() && !crypto::convertMatterTlvToX509(peer.icac, icacDer).ok())) {
    return Error(errors::kCertificateNotTrusted);
  }
  // Without an ICAC the root must have signed the NOC directly; with one, both links must hold.
  // The root is our own `rcac`, never one the peer supplies.
  const bool chained = peer.icac.empty()
                           ? crypto::isSignedBy(nocDer, rootDer)
                           : crypto::isSignedBy(icacDer, rootDer) && crypto::isSignedBy(nocDer, icacDer);
  crypto::MatterDistinguishedName subject;
  if (!chained || !crypto::extractSubjectDN(nocDer, subject).ok() || !subject.nodeId ||
      subject.fabricId != fabricId || (expectedNodeId && subject.nodeId != expectedNodeId) ||
      !crypto::extractPublicKey(nocDer, publicKey).ok()) {
    return Error(errors::kCertificateNotTrusted);
  }
  nodeId = *subject.nodeId;
  return Error();
}

}  // namespace matter::ip
