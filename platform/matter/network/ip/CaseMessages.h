#pragma once
// What both sides of an operational (CASE) session handshake compute alike: the Sigma1, Sigma2
// and Sigma3 messages and the certificates-and-signature parts that Sigma2 and Sigma3 carry
// encrypted, the destination id that names a node of a fabric, the signed ("to be signed")
// encodings, the keys that encrypt Sigma2 and Sigma3 and the session keys, and the check of a
// peer's certificates against a fabric's root. Parsing never reads past its input: malformed
// messages are refused with kInvalidMessage, and parsed spans point into the caller's bytes.
//
// Plain values and functions; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/OperationalCrypto.h"
#include "platform/matter/network/ip/Spake2pProver.h"

namespace matter::ip {

inline constexpr uint8_t kSigma1 = 0x30, kSigma2 = 0x31, kSigma3 = 0x32;

using CaseRandom = std::array<uint8_t, 32>;

struct Sigma1 {
  CaseRandom random{};
  uint16_t sessionId = 0;
  Sha256Digest destinationId{};
  std::span<const uint8_t> ephemeralKey;
  std::optional<MrpParameters> mrp;  // the initiator's, when it sent them
  bool asksResumption = false;       // a resumption id and its MIC came with it
};

struct Sigma2 {
  CaseRandom random{};
  uint16_t sessionId = 0;
  std::span<const uint8_t> ephemeralKey, encrypted;
  MrpParameters mrp;  // the responder's (the defaults where it sent none)
};

// The part of Sigma2 and Sigma3 that travels encrypted: the sender's NOC, its ICAC (may be
// empty) and its signature over tbsData(); Sigma2's also carries a resumption id.
struct CaseCertificates {
  Bytes noc, icac;
  std::span<const uint8_t> signature;
};

// The identity of the fabric a handshake runs on, as both sides derive it from the root.
struct CaseFabric {
  crypto::P256PublicKey rootKey{};
  uint64_t compressedFabricId = 0;
  std::array<uint8_t, 16> ipk{};  // the operational group key
};

// Derives the fabric's keys from its root certificate (Matter TLV), fabric id and epoch key;
// kInvalidArgument when the root cannot be read or the epoch key is not 16 bytes.
Error caseFabric(std::span<const uint8_t> rcac, uint64_t fabricId, std::span<const uint8_t> epochKey, CaseFabric& out);

// The destination id Sigma1 names `nodeId` of the fabric by: HMAC-SHA256 under the group key of
// the initiator's random, the root key, the fabric id and the node id (little-endian).
Sha256Digest destinationId(const CaseFabric& fabric, uint64_t fabricId, uint64_t nodeId, const CaseRandom& random);

// Sigma1 without session parameters or resumption (as this controller sends it).
Bytes encodeSigma1(const Sigma1& sigma1);
Error parseSigma1(std::span<const uint8_t> payload, Sigma1& out);
// Sigma2 with `sigma2.mrp` as the responder's session parameters.
Bytes encodeSigma2(const Sigma2& sigma2);
Error parseSigma2(std::span<const uint8_t> payload, Sigma2& out);
Bytes encodeSigma3(std::span<const uint8_t> encrypted);
// `encrypted` points into `payload`.
Error parseSigma3(std::span<const uint8_t> payload, std::span<const uint8_t>& encrypted);

// What a side signs: its NOC and ICAC, its ephemeral key, then the other side's.
Bytes tbsData(std::span<const uint8_t> noc, std::span<const uint8_t> icac, std::span<const uint8_t> ownEphemeralKey,
              std::span<const uint8_t> peerEphemeralKey);
// The clear form of Sigma2's (with `resumptionId`) or Sigma3's (without) encrypted part.
Bytes encodeCaseCertificates(std::span<const uint8_t> noc, std::span<const uint8_t> icac, const RawSignature& signature,
                             std::span<const uint8_t> resumptionId = {});
// kInvalidMessage without a NOC or a 64-byte signature; `signature` points into `clear`.
Error parseCaseCertificates(std::span<const uint8_t> clear, CaseCertificates& out);

// The key of Sigma2's encrypted part: HKDF of the shared secret, salted with the group key,
// the responder's random and ephemeral key and the hash of Sigma1.
Error sigma2Key(const SharedSecret& secret, const CaseFabric& fabric, const CaseRandom& responderRandom,
                std::span<const uint8_t> responderEphemeralKey, std::span<const uint8_t> sigma1, SessionKey& key);
// The key of Sigma3's encrypted part: salted with the group key and the hash of Sigma1 and Sigma2.
Error sigma3Key(const SharedSecret& secret, const CaseFabric& fabric, std::span<const uint8_t> sigma1,
                std::span<const uint8_t> sigma2, SessionKey& key);
// Encrypts or opens the encrypted part of Sigma2 (`sigmaNumber` 2) or Sigma3 (3) under `key`;
// opening fails with kInvalidMessage when the tag does not match.
Error sealSigmaPart(int sigmaNumber, const SessionKey& key, Bytes& data);
Error openSigmaPart(int sigmaNumber, const SessionKey& key, std::span<const uint8_t> sealed, Bytes& clear);

// The session's keys from the whole handshake: initiator-to-responder, responder-to-initiator
// (the attestation challenge that follows is not used over CASE).
struct CaseSessionKeys {
  SessionKey initiatorToResponder{}, responderToInitiator{};
  ~CaseSessionKeys();
};
Error caseSessionKeys(const SharedSecret& secret, const CaseFabric& fabric, std::span<const uint8_t> sigma1,
                      std::span<const uint8_t> sigma2, std::span<const uint8_t> sigma3, CaseSessionKeys& keys);

// Checks that the peer's NOC (through its ICAC, when sent) chains to `rcac` and names
// `fabricId`, and `expectedNodeId` when given; on success `nodeId` and `publicKey` are the NOC's.
// kCertificateNotTrusted otherwise.
Error checkCaseCertificates(const CaseCertificates& peer, std::span<const uint8_t> rcac, uint64_t fabricId,
                            std::optional<uint64_t> expectedNodeId, uint64_t& nodeId, crypto::P256PublicKey& publicKey);

}  // namespace matter::ip
