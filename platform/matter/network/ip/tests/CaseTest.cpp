// Operational sessions between our own initiator and responder over two message layers on
// loopback: a session both sides can use, and set-ups that go wrong at each step (driven by a
// hand-made initiator) ending with the right status report, no session, and a responder that
// still answers afterwards.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/ip/CaseInitiator.h"
#include "platform/matter/network/ip/CaseMessages.h"
#include "platform/matter/network/ip/CaseResponder.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace matter::ip {
namespace {

// The roles are crossed here: the controller's node is the responder, and the device's node starts
// the set-ups.
constexpr uint64_t kFabricId = 0xFAB1, kControllerNodeId = 0x1111, kDeviceNodeId = 0x2222;
constexpr Milliseconds kWait{5000};

// A root and a node's NOC and key on it, in the Matter TLV form.
struct Party {
  crypto::P256Keypair key;
  // Its nocKey points at `key` beside it, so a Party must stay where it was made. That is why
  // node() hands it out by unique_ptr.
  FabricCredentials credentials;
};

// A small certificate authority. The constructor makes a root key and certificate, and node()
// signs each node's NOC with them, so nodes of one Fabric object trust each other. Two objects
// with the same fabric id still have different roots, since each makes its own key.
class Fabric {
 public:
  explicit Fabric(uint64_t fabricId) : fabricId_(fabricId) {
    EXPECT_TRUE(root_.initialize().ok());
    crypto::CertificateRequest request = certificateRequest();
    request.subject.rcacId = 1;
    Bytes der;
    EXPECT_TRUE(crypto::newRootCertificate(request, root_, der).ok());
    // Kept in DER next to the TLV form: issuing a NOC takes the DER root, while the credentials
    // carry the TLV one.
    rootDer_ = der;
    EXPECT_TRUE(crypto::convertX509ToMatterTlv(der, rcac_).ok());
    // The same bytes in every Fabric object, so two fabrics with one id differ by their root and
    // not by their epoch key.
    epochKey_.assign(16, 0x5A);
  }

  // The node and fabric ids go into the certificate as well as the credentials. The fabric index
  // goes into the credentials alone, as it is each node's own numbering.
  std::unique_ptr<Party> node(uint64_t nodeId, uint8_t fabricIndex = 1) const {
    auto party = std::make_unique<Party>();
    EXPECT_TRUE(party->key.initialize().ok());
    crypto::CertificateRequest request = certificateRequest();
    request.subject.fabricId = fabricId_;
    request.subject.nodeId = nodeId;
    Bytes der;
    EXPECT_TRUE(crypto::newNodeOperationalCertificate(request, party->key.pubkey(), rootDer_, root_, der).ok());
    FabricCredentials& c = party->credentials;
    EXPECT_TRUE(crypto::convertX509ToMatterTlv(der, c.noc).ok());
    c.rcac = rcac_;
    c.nocKey = &party->key;
    c.epochKey = epochKey_;
    c.fabricId = fabricId_;
    c.nodeId = nodeId;
    c.fabricIndex = fabricIndex;
    return party;
  }

 private:
  // Matter certificates count seconds from the start of 2000, so the offset is taken off the Unix
  // time. The validity runs from an hour ago to a day ahead.
  static crypto::CertificateRequest certificateRequest() {
    const auto now = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
        crypto::kMatterEpochOffsetSeconds);
    crypto::CertificateRequest request;
    // The leading 0x01 keeps the DER integer positive whatever the low byte of the time is.
    request.serialNumber = {0x01, static_cast<uint8_t>(now)};
    request.validityStart = now - 3600;
    request.validityEnd = now + 86400;
    return request;
  }

  uint64_t fabricId_;
  crypto::P256Keypair root_;
  Bytes rootDer_, rcac_, epochKey_;
};

// The responder's side: its message layer hands each exchange a peer starts to `onStarted`
// (the responder itself unless a test takes them).
class CaseTest : public ::testing::Test {
 protected:
  CaseTest() {
    responderManager_.setUnsolicitedHandler([this](std::unique_ptr<Exchange> exchange, Message message) {
      std::lock_guard lock(mutex_);
      // Reading capture_ and handing over happen under one lock, so an exchange goes either to the
      // responder or to the queue, never to both.
      if (!capture_) return responder_.accept(std::move(exchange), std::move(message));
      started_.push_back({std::move(exchange), std::move(message)});
      changed_.notify_all();
    });
    responder_.addFabric(controller_->credentials, nullptr);  // the key stays with controller_
  }
  ~CaseTest() override { responderManager_.stop(); }  // no handler call into what goes first

  IpEndpoint responderAddress() const { return *IpEndpoint::parse("::1", responderManager_.localPort()); }

  // The next exchange a peer started, as the responder's layer gave it.
  std::pair<std::unique_ptr<Exchange>, Message> nextStarted() {
    // Gives a null exchange when none came within kWait, which callers have to check. The
    // predicate also covers an exchange that was queued before the wait began.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWait, [&] { return !started_.empty(); })) return {};
    auto next = std::move(started_.front());
    started_.pop_front();
    return next;
  }

  Fabric fabric_{kFabricId};
  std::unique_ptr<Party> controller_ = fabric_.node(kControllerNodeId, 3);
  std::unique_ptr<Party> device_ = fabric_.node(kDeviceNodeId);
  ExchangeManager responderManager_, initiatorManager_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool capture_ = false;  // Protected by mutex_
  std::deque<std::pair<std::unique_ptr<Exchange>, Message>> started_;
  // Handshakes wait for their Sigma3 longer than any test takes, so none ends by itself.
  CaseResponder responder_{responderManager_, {}, Milliseconds(120000)};
};

TEST_F(CaseTest, ASessionBothSidesCanUse) {
  SessionHandle session = 0;
  // capture_ is still false, so the handler gives Sigma1 to responder_, which runs its side of the
  // set-up.
  ASSERT_TRUE(establishCase(initiatorManager_, responderAddress(), kControllerNodeId, device_->credentials, session).ok());
  {
    std::lock_guard lock(mutex_);
    capture_ = true;  // the encrypted request comes to the test
  }
  auto exchange = initiatorManager_.newExchange(session);
  ASSERT_TRUE(exchange->send(kInteractionModelProtocol, 0x02, Bytes{0x15, 0x18}).ok());
  auto [served, request] = nextStarted();
  ASSERT_TRUE(served) << "the request did not open on the responder's session";
  EXPECT_EQ(Bytes({0x15, 0x18}), request.payload);
  EXPECT_TRUE(responderManager_.sessionPeer(served->session())->operational());
  // The answer's bytes differ from the request's, so getting the request back could not pass for
  // an answer.
  ASSERT_TRUE(served->send(kInteractionModelProtocol, 0x05, Bytes{0x15, 0x28}).ok());
  Message answer;
  ASSERT_TRUE(exchange->receive(answer, kWait).ok());
  EXPECT_EQ(Bytes({0x15, 0x28}), answer.payload);
  // One sum covers both directions: a message that either side failed to decrypt makes it nonzero.
  EXPECT_EQ(0u, responderManager_.dropCounters().failedDecryption + initiatorManager_.dropCounters().failedDecryption);
}

// A hand-made initiator: Sigma1 as the row makes it, then (when Sigma2 comes) a Sigma3 as the row
// spoils it. The outcome is the status report that ends the exchange.
struct Spoil {
  // Each hook does nothing by default, so a row sets just the step it breaks and the rest of the
  // set-up stays valid.
  std::function<void(Sigma1&)> sigma1 = [](Sigma1&) {};
  bool askResumption = false;
  const Party* signer = nullptr;  // whose certificates and key sign Sigma3 (the device's when null)
  std::function<void(RawSignature&)> signature = [](RawSignature&) {};
  std::function<void(Bytes&)> sigma3 = [](Bytes&) {};
};

// Sigma1 with a resumption id and MIC appended, as a node that kept a resumption record sends it.
Bytes withResumption(const Bytes& sigma1) {
  // Copies the members of the encoded structure one by one until next() fails at its end, then
  // adds the two new ones before closing it. The id and MIC are filler bytes that belong to no
  // kept record, so the responder has nothing to resume.
  tlv::TLVReader r;
  r.init(sigma1);
  tlv::TLVWriter w;
  EXPECT_TRUE(r.next().ok() && r.enterContainer().ok());
  w.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure);
  while (r.next().ok()) w.copyElement(r.getTag(), r.element());
  w.putBytes(tlv::contextTag(6), Bytes(16, 0x77));
  w.putBytes(tlv::contextTag(7), Bytes(16, 0x88));
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

// `sigma2` tells how far the set-up got. `report` means something only when `reported` is true,
// that is, when the last message was a status report that could be decoded.
struct Outcome {
  bool sigma2 = false;
  StatusReport report;
  bool reported = false;
};

// A Sigma1 from `manager`'s side, naming the controller on the device's fabric, over `ephemeral`.
Sigma1 sigma1For(ExchangeManager& manager, const Party& device, const crypto::P256Keypair& ephemeral,
                 const CaseRandom& random, CaseFabric& keys) {
  EXPECT_TRUE(caseFabric(device.credentials.rcac, kFabricId, device.credentials.epochKey, keys).ok());
  Sigma1 sigma1;
  sigma1.random = random;
  sigma1.sessionId = manager.allocateSessionId();
  sigma1.destinationId = destinationId(keys, kFabricId, kControllerNodeId, sigma1.random);
  sigma1.ephemeralKey = ephemeral.pubkey();
  return sigma1;
}

Outcome runSpoiled(ExchangeManager& manager, const IpEndpoint& responder, const Party& device, const Spoil& spoil) {
  Outcome outcome;
  CaseFabric keys;
  crypto::P256Keypair ephemeral;
  EXPECT_TRUE(ephemeral.initialize().ok());
  CaseRandom random;
  random.fill(0x42);
  Sigma1 sigma1 = sigma1For(manager, device, ephemeral, random, keys);
  spoil.sigma1(sigma1);
  Bytes sigma1Bytes = encodeSigma1(sigma1);
  if (spoil.askResumption) sigma1Bytes = withResumption(sigma1Bytes);

  auto exchange = manager.newExchange(manager.unsecuredSession(responder));
  Message answer;
  if (!exchange->send(kSecureChannelProtocol, kSigma1, sigma1Bytes).ok() || !exchange->receive(answer, kWait).ok()) {
    return outcome;
  }
  if (answer.header.opcode == kSigma2) {
    outcome.sigma2 = true;
    const Bytes sigma2Bytes = answer.payload;
    Sigma2 sigma2;
    SharedSecret secret{};
    SessionKey s3k{};
    EXPECT_TRUE(parseSigma2(sigma2Bytes, sigma2).ok());
    EXPECT_TRUE(ecdh(ephemeral, sigma2.ephemeralKey, secret).ok());
    EXPECT_TRUE(sigma3Key(secret, keys, sigma1Bytes, sigma2Bytes, s3k).ok());
    const FabricCredentials& signer = (spoil.signer ? *spoil.signer : device).credentials;
    RawSignature signature{};
    EXPECT_TRUE(signRaw(*signer.nocKey, tbsData(signer.noc, signer.icac, ephemeral.pubkey(), sigma2.ephemeralKey),
                        signature)
                    .ok());
    spoil.signature(signature);
    Bytes part = encodeCaseCertificates(signer.noc, signer.icac, signature);
    EXPECT_TRUE(sealSigmaPart(3, s3k, part).ok());
    Bytes sigma3 = encodeSigma3(part);
    spoil.sigma3(sigma3);
    if (!exchange->send(kSecureChannelProtocol, kSigma3, sigma3).ok() || !exchange->receive(answer, kWait).ok()) {
      return outcome;
    }
  }
  outcome.reported = answer.header.opcode == kStatusReportOpcode && decodeStatusReport(answer.payload, outcome.report).ok();
  return outcome;
}

TEST_F(CaseTest, EachSpoiledSetUpEndsWithItsStatusAndNoSession) {
  const Fabric otherFabric(kFabricId);  // another root, the same fabric id
  // The same node id as the device's, so its certificate differs from a good one by the root that
  // signed it.
  const auto stranger = otherFabric.node(kDeviceNodeId);
  struct Row {
    const char* what;
    Spoil spoil;
    uint32_t error;  // what the responder returns
    // Whether Sigma2 came. It is false for the rows refused on Sigma1, such as the spoiled
    // destination id, and true where the fault lies in Sigma3.
    bool sigma2;
    uint16_t generalCode, protocolCode;
  } rows[] = {
      {"a destination id of no fabric of ours", {.sigma1 = [](Sigma1& s) { s.destinationId[0] ^= 1; }},
       errors::kNotFound, false, kGeneralFailure, kNoSharedTrustRoots},
      {"Sigma3 with another fabric's NOC", {.signer = stranger.get()},
       errors::kCertificateNotTrusted, true, kGeneralFailure, kInvalidParameter},
      {"a signature that does not verify", {.signature = [](RawSignature& s) { s[10] ^= 0x40; }},
       errors::kCertificateNotTrusted, true, kGeneralFailure, kInvalidParameter},
      {"a truncated Sigma3", {.sigma3 = [](Bytes& s) { s.resize(s.size() / 2); }},
       kInvalidMessage, true, kGeneralFailure, kInvalidParameter},
      {"an ephemeral key off the curve", {.sigma1 = [](Sigma1& s) { static Bytes bad(65, 0x04); s.ephemeralKey = bad; }},
       kInvalidMessage, false, kGeneralFailure, kInvalidParameter},
      {"Sigma1 asking for resumption (a full set-up instead)", {.askResumption = true},
       0, true, kGeneralSuccess, kSessionEstablishmentSuccess},
  };
  {
    std::lock_guard lock(mutex_);
    capture_ = true;  // the test runs each set-up on the responder itself
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Error result;
    SessionHandle session = 0;
    // respond() waits for the initiator's messages, so it needs a thread of its own while this one
    // plays the initiator.
    std::thread responding([&] {
      auto [exchange, sigma1] = nextStarted();
      if (exchange) result = responder_.respond(*exchange, sigma1, session);
    });
    const Outcome outcome = runSpoiled(initiatorManager_, responderAddress(), *device_, row.spoil);
    // Joined before any check: the thread writes `result` and `session`, and a failed ASSERT would
    // otherwise leave the loop with the thread still joinable, which ends the program.
    responding.join();
    EXPECT_EQ(row.error, result.code()) << result.text();
    // Compares two truth values, so it works both ways: the resumption row, with error 0, must
    // have a session, and a row with an error must have none.
    EXPECT_EQ(row.error == 0, session != 0) << "a session only for a set-up that succeeded";
    EXPECT_EQ(row.sigma2, outcome.sigma2);
    ASSERT_TRUE(outcome.reported);
    EXPECT_EQ(row.generalCode, outcome.report.generalCode);
    EXPECT_EQ(kSecureChannelProtocol, outcome.report.protocolId);
    EXPECT_EQ(row.protocolCode, outcome.report.protocolCode);
  }
  {
    std::lock_guard lock(mutex_);
    // Exchanges go to responder_ again, so the last set-up runs through accept() as in normal use.
    capture_ = false;
  }
  SessionHandle session = 0;
  EXPECT_TRUE(establishCase(initiatorManager_, responderAddress(), kControllerNodeId, device_->credentials, session).ok())
      << "the responder answers after the failures";
}

// A node that sends Sigma1 from a message layer (an address) of its own and then, unless told,
// goes quiet: a half-open handshake at the responder.
struct HalfOpenInitiator {
  ExchangeManager manager;
  crypto::P256Keypair ephemeral;
  std::unique_ptr<Exchange> exchange;

  // Sends Sigma1 with `random` (a destination id of no fabric when `stranger`); the first answer,
  // or nullopt when none came within `wait`.
  std::optional<Message> open(const IpEndpoint& responder, const Party& device, uint8_t random, bool stranger = false,
                              Milliseconds wait = kWait) {
    EXPECT_TRUE(ephemeral.initialize().ok());
    CaseFabric keys;
    CaseRandom r;
    r.fill(random);
    Sigma1 sigma1 = sigma1For(manager, device, ephemeral, r, keys);
    if (stranger) sigma1.destinationId[0] ^= 1;
    exchange = manager.newExchange(manager.unsecuredSession(responder));
    Message answer;
    if (!exchange->send(kSecureChannelProtocol, kSigma1, encodeSigma1(sigma1)).ok() ||
        !exchange->receive(answer, wait).ok()) {
      return std::nullopt;
    }
    return answer;
  }
};

// Handshakes that never finish: eight wait side by side; a ninth makes the oldest give way and
// is answered, a copy of a waiting Sigma1 gets no second Sigma2, a stranger is refused at once,
// and a whole set-up still goes through.
TEST_F(CaseTest, HalfOpenHandshakesAreBoundedTheOldestGivingWay) {
  std::vector<std::unique_ptr<HalfOpenInitiator>> nodes;
  for (uint8_t i = 0; i < CaseResponder::kMaxHandshakes + 1; ++i) {
    SCOPED_TRACE(i);
    nodes.push_back(std::make_unique<HalfOpenInitiator>());
    const auto answer = nodes.back()->open(responderAddress(), *device_, static_cast<uint8_t>(0x10 + i));
    ASSERT_TRUE(answer) << "Sigma1 not answered";
    EXPECT_EQ(kSigma2, answer->header.opcode);
  }
  EXPECT_EQ(1u, responderManager_.dropCounters().evicted) << "the ninth made the first give way";

  HalfOpenInitiator copy;
  (void)copy.open(responderAddress(), *device_, 0x18, false, Milliseconds(0));  // answered, if at all, below
  HalfOpenInitiator stranger;
  const auto refused = stranger.open(responderAddress(), *device_, 0x30, true);
  ASSERT_TRUE(refused);
  StatusReport report;
  ASSERT_EQ(kStatusReportOpcode, refused->header.opcode);
  ASSERT_TRUE(decodeStatusReport(refused->payload, report).ok());
  EXPECT_EQ(kNoSharedTrustRoots, report.protocolCode);
  EXPECT_EQ(1u, responderManager_.dropCounters().evicted) << "the refusal held no handshake";

  ExchangeManager honest;
  SessionHandle session = 0;
  EXPECT_TRUE(establishCase(honest, responderAddress(), kControllerNodeId, device_->credentials, session).ok());
  EXPECT_EQ(2u, responderManager_.dropCounters().evicted);
  // A whole set-up later, a Sigma2 to the copy would have come long ago.
  Message late;
  EXPECT_EQ(Error(errors::kTimeout), copy.exchange->receive(late, Milliseconds(0)))
      << "a copy of a waiting Sigma1 got an answer";
}

}  // namespace
}  // namespace matter::ip
