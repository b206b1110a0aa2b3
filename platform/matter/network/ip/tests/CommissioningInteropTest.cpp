// Commissioning a matter.js light over IP from end to end with this stack alone: over PASE the
// fail-safe, regulatory configuration, attestation (its signature covers the PASE session's
// challenge), CSR, our root and the device's NOC; then the device's operational record through
// DNS-SD, CASE, commissioning complete, and over CASE the device's fabrics and NOCs read back
// and its light switched.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/ip/CaseInitiator.h"
#include "platform/matter/network/ip/DnsSd.h"
#include "platform/matter/network/ip/InteractionClient.h"
#include "platform/matter/network/ip/OperationalCrypto.h"
#include "platform/matter/network/ip/PaseInitiator.h"
#include "platform/matter/network/ip/testing/MatterPeer.h"
#include "platform/posix/testing/RequireRoot.h"

namespace matter::ip {
namespace {

using namespace std::chrono_literals;
using tlv::anonymousTag;
using tlv::contextTag;
using tlv::ElementType;

constexpr uint32_t kGeneralCommissioning = 0x30, kOperationalCredentials = 0x3E;
// The device has no node id on this fabric until the test gives it this one in its NOC.
constexpr uint64_t kFabricId = 0x5A5A, kControllerNodeId = 112233, kDeviceNodeId = 0x1234;
constexpr uint16_t kAdminVendor = 0xFFF1;

// A command's fields from (tag, value) pairs: unsigned numbers, byte strings or text.
struct Field {
  uint8_t tag;
  // A plain int does not convert to this variant, as that would be narrowing, so callers write
  // uint64_t{60} and the like.
  std::variant<uint64_t, Bytes, std::string> value;
};
Bytes fields(std::initializer_list<Field> members) {
  tlv::TLVWriter w;
  w.startContainer(anonymousTag(), ElementType::kStructure);
  for (const Field& f : members) {
    // Just one of the three lookups finds its type, so each field is written once, in the order
    // given.
    if (auto* n = std::get_if<uint64_t>(&f.value)) w.putUnsigned(contextTag(f.tag), *n);
    if (auto* b = std::get_if<Bytes>(&f.value)) w.putBytes(contextTag(f.tag), *b);
    if (auto* s = std::get_if<std::string>(&f.value)) w.putString(contextTag(f.tag), *s);
  }
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

// The member `tag` of a response's fields: a byte string or a number.
Bytes bytesField(const Bytes& structure, uint8_t tag) {
  // Gives the first member with this tag that is a byte string, and empty bytes when there is none
  // or the structure is malformed. The result is a copy because the span points into `structure`,
  // which may be a temporary, as with the DAC and PAI below.
  tlv::TLVReader r;
  r.init(structure);
  if (!r.next().ok() || !r.enterContainer().ok()) return {};
  std::span<const uint8_t> bytes;
  while (r.next().ok()) {
    if (r.getTag() == contextTag(tag) && r.getBytes(bytes).ok()) return Bytes(bytes.begin(), bytes.end());
  }
  return {};
}
std::optional<uint64_t> numberField(const Bytes& structure, uint8_t tag) {
  // A missing member gives nullopt, which does not equal 0. A check such as EXPECT_EQ(0u,
  // numberField(answer, 0)) therefore fails on a response without a status too.
  tlv::TLVReader r;
  r.init(structure);
  if (!r.next().ok() || !r.enterContainer().ok()) return std::nullopt;
  uint64_t value = 0;
  while (r.next().ok()) {
    if (r.getTag() == contextTag(tag) && r.get(value).ok()) return value;
  }
  return std::nullopt;
}

Bytes randomBytes(size_t n) {
  Bytes out(n);
  crypto::drbgGetBytes(out);
  return out;
}

uint32_t matterNow() {
  // Unix time moved to Matter's epoch at the start of 2000, in the 32 bits certificate times have.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() -
                               crypto::kMatterEpochOffsetSeconds);
}

// Our fabric: its root and this controller's NOC, in DER and TLV.
struct Fabric {
  crypto::P256Keypair rootKey, controllerKey;
  // The epoch key is made with the members, before the constructor body runs. The certificates
  // follow in the body, because they need the root key.
  Bytes rcacDer, rcac, noc, epochKey = randomBytes(16);

  Fabric() {
    EXPECT_TRUE(rootKey.initialize().ok() && controllerKey.initialize().ok());
    crypto::CertificateRequest request = certificateRequest();
    request.subject.rcacId = 1;
    EXPECT_TRUE(crypto::newRootCertificate(request, rootKey, rcacDer).ok());
    EXPECT_TRUE(crypto::convertX509ToMatterTlv(rcacDer, rcac).ok());
    // Last in the constructor, as nocFor() signs with the root key and names rcacDer as the
    // issuer.
    noc = nocFor(controllerKey.pubkey(), kControllerNodeId);
  }
  crypto::CertificateRequest certificateRequest() const {
    crypto::CertificateRequest request;
    request.serialNumber = randomBytes(8);
    // A set top bit would make the DER integer negative; 0x9C, for example, becomes 0x1C.
    request.serialNumber[0] &= 0x7F;
    // Starts an hour back, so a peer whose clock is somewhat behind still finds the certificate
    // valid.
    request.validityStart = matterNow() - 3600;
    request.validityEnd = matterNow() + 10 * 365 * 86400;
    return request;
  }
  // Needs the public key only, so it serves the controller's own NOC and the device's alike, whose
  // private key stays on the device.
  Bytes nocFor(const crypto::P256PublicKey& key, uint64_t nodeId) const {
    crypto::CertificateRequest request = certificateRequest();
    request.subject.fabricId = kFabricId;
    request.subject.nodeId = nodeId;
    Bytes der, out;
    EXPECT_TRUE(crypto::newNodeOperationalCertificate(request, key, rcacDer, rootKey, der).ok());
    EXPECT_TRUE(crypto::convertX509ToMatterTlv(der, out).ok());
    return out;
  }
  FabricCredentials credentials() const {
    // The empty second member is the intermediate certificate: our root signs NOCs directly. The
    // key is a pointer to a member, so the Fabric has to outlive the use of these credentials.
    return {rcac, {}, noc, &controllerKey, epochKey, kFabricId, kControllerNodeId};
  }
};

class CommissioningInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    peer_ = std::make_unique<testing::MatterPeer>();
    // A socket belongs to the network namespace it was opened in. Made inside the peer's, the
    // manager and the DNS-SD client reach its loopback even when the test calls them from outside.
    manager_ = peer_->network().runInside([] { return std::make_unique<ExchangeManager>(); });
    dnsSd_ = peer_->network().runInside([] { return std::make_unique<DnsSd>(std::vector<std::string>{"lo"}); });
  }

  // Invokes a command of endpoint 0 and expects success; returns the response fields.
  Bytes command(InteractionClient& client, uint32_t cluster, uint32_t id, const Bytes& request) {
    // Success here covers the interaction status alone. A command can be carried out and still
    // report an error in its response fields, so callers check the status member of the answer as
    // well.
    im::InvokeResult result;
    const Error e = client.invoke({0, cluster, id}, request, result);
    EXPECT_TRUE(e.ok()) << e.text() << " command " << id;
    EXPECT_EQ(0u, result.status) << "command " << id;
    return result.fields;
  }

  // Declared first and so destroyed last: the manager and the DNS-SD client go before the
  // namespace their sockets are in.
  std::unique_ptr<testing::MatterPeer> peer_;
  std::unique_ptr<ExchangeManager> manager_;
  std::unique_ptr<DnsSd> dnsSd_;
};

TEST_F(CommissioningInteropTest, PaseThenCaseCommissionsTheLightOnOurFabric) {
  Fabric fabric;
  PaseSession pase;
  ASSERT_TRUE(establishPase(*manager_, *IpEndpoint::parse("::1", peer_->options().port), peer_->options().passcode, pase).ok());
  InteractionClient commissionee(*manager_, pase.session);

  // Arms the fail-safe for 60 seconds. Everything up to commissioning complete has to fit in that
  // time, or the device drops what it was given.
  Bytes answer = command(commissionee, kGeneralCommissioning, 0x00, fields({{0, uint64_t{60}}, {1, uint64_t{1}}}));
  EXPECT_EQ(0u, numberField(answer, 0)) << "fail-safe armed";
  answer = command(commissionee, kGeneralCommissioning, 0x02,
                   fields({{0, uint64_t{2}}, {1, std::string("XX")}, {2, uint64_t{2}}}));
  EXPECT_EQ(0u, numberField(answer, 0)) << "regulatory configuration";

  // The same command gives both certificates; its field selects the DAC with 1 and the PAI with 2.
  const Bytes dac = bytesField(command(commissionee, kOperationalCredentials, 0x02, fields({{0, uint64_t{1}}})), 0);
  const Bytes pai = bytesField(command(commissionee, kOperationalCredentials, 0x02, fields({{0, uint64_t{2}}})), 0);
  EXPECT_TRUE(crypto::isSignedBy(dac, pai)) << "the DAC chains to the PAI";
  EXPECT_TRUE(crypto::isSignedBy(pai, peer_->testPaa())) << "and the PAI to the package's test PAA";
  const Bytes attestationNonce = randomBytes(32);
  answer = command(commissionee, kOperationalCredentials, 0x00, fields({{0, attestationNonce}}));
  const Bytes elements = bytesField(answer, 0), signature = bytesField(answer, 1);
  crypto::P256PublicKey dacKey{};
  ASSERT_TRUE(crypto::extractPublicKey(dac, dacKey).ok());
  // The device signs its elements followed by the session's attestation challenge. Both sides
  // derive the challenge and it is not sent, so a signature made for another session would not
  // verify here.
  Bytes signedData = elements;
  signedData.insert(signedData.end(), pase.attestationChallenge.begin(), pase.attestationChallenge.end());
  EXPECT_TRUE(verifyRaw(dacKey, signedData, signature)) << "attestation signed over the session's challenge";

  const Bytes csrNonce = randomBytes(32);
  answer = command(commissionee, kOperationalCredentials, 0x04, fields({{0, csrNonce}}));
  const Bytes nocsrElements = bytesField(answer, 0);
  std::span<const uint8_t> csr, echoedNonce;
  // Both spans point into nocsrElements, which has to stay alive until the device's key has been
  // taken from the CSR.
  ASSERT_TRUE(credentials::decodeNocsrElements(nocsrElements, csr, echoedNonce).ok());
  EXPECT_EQ(csrNonce, Bytes(echoedNonce.begin(), echoedNonce.end()));
  crypto::P256PublicKey deviceKey{};
  // The CSR is signed with the key it carries, so this shows that the device holds the private
  // half before we certify the public one.
  ASSERT_TRUE(crypto::verifyCertificateSigningRequest(csr, deviceKey).ok());

  // The root goes first, because the device checks the NOC against it.
  command(commissionee, kOperationalCredentials, 0x0B, fields({{0, fabric.rcac}}));
  const Bytes deviceNoc = fabric.nocFor(deviceKey, kDeviceNodeId);
  // Field 1, the intermediate certificate, is left out as there is none. Field 3 names our node as
  // administrator, which gives it the access that the commands and reads over CASE need.
  answer = command(commissionee, kOperationalCredentials, 0x06,
                   fields({{0, deviceNoc}, {2, fabric.epochKey},
                           {3, kControllerNodeId}, {4, uint64_t{kAdminVendor}}}));
  EXPECT_EQ(0u, numberField(answer, 0)) << "NOC accepted";
  EXPECT_TRUE(numberField(answer, 1).has_value()) << "fabric index";

  uint64_t compressedFabricId = 0;
  crypto::P256PublicKey rootPublicKey = fabric.rootKey.pubkey();
  ASSERT_TRUE(crypto::generateCompressedFabricId(rootPublicKey, kFabricId, compressedFabricId).ok());
  char instance[40];
  // The instance name is the two ids in upper-case hex, each padded to 16 digits, so node 0x1234
  // ends it with 0000000000001234. With the dash that is 33 characters and the terminator, which
  // fits the 40.
  std::snprintf(instance, sizeof instance, "%016llX-%016llX", static_cast<unsigned long long>(compressedFabricId),
                static_cast<unsigned long long>(kDeviceNodeId));
  const auto operational = dnsSd_->resolve(instance, "_matter._tcp", 10s);
  ASSERT_TRUE(operational) << "no operational record " << instance;
  ASSERT_FALSE(operational->addresses.empty());
  // The interface goes along because a link-local address means nothing without it.
  const auto address = IpEndpoint::parse(operational->addresses[0], operational->port, operational->interface);
  ASSERT_TRUE(address) << operational->addresses[0];

  SessionHandle caseSession = 0;
  const Error established = establishCase(*manager_, *address, kDeviceNodeId, fabric.credentials(), caseSession);
  ASSERT_TRUE(established.ok()) << established.text() << "\n" << peer_->output();
  InteractionClient node(*manager_, caseSession);
  // Has to come over CASE: it shows that the device can be reached on the new fabric, and it ends
  // the fail-safe and makes the configuration permanent.
  answer = command(node, kGeneralCommissioning, 0x04, {});
  EXPECT_EQ(0u, numberField(answer, 0)) << "commissioning complete";
  // Closed only now, as CASE has taken over and the PASE session has no further use.
  manager_->closeSession(pase.session);

  std::vector<im::AttributeReport> reports;
  // The checks below go by position: the fabrics list was asked for first and the NOCs list
  // second.
  ASSERT_TRUE(node.read({{0, kOperationalCredentials, 1}, {0, kOperationalCredentials, 0}}, reports).ok());
  ASSERT_EQ(2u, reports.size());
  const auto contains = [](const Bytes& haystack, std::span<const uint8_t> needle) {
    // Looks for the raw bytes without decoding the lists. That is enough because TLV carries a
    // byte string unchanged.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
  };
  EXPECT_TRUE(contains(reports[0].tlv, rootPublicKey)) << "the fabrics list holds our root key";
  EXPECT_TRUE(contains(reports[1].tlv, deviceNoc)) << "the NOCs list holds the NOC we gave";

  im::InvokeResult result;
  // Switches the light on with command 1 of the On/Off cluster on endpoint 1; the read that
  // follows takes the state back from the device and not from the command's answer.
  ASSERT_TRUE(node.invoke({1, 6, 1}, {}, result).ok());
  EXPECT_EQ(0u, result.status);
  ASSERT_TRUE(node.read({{1, 6, 0}}, reports).ok());
  ASSERT_EQ(1u, reports.size());
  // In TLV a boolean's value is part of its type byte, so an untagged true is this single byte.
  EXPECT_EQ((Bytes{0x09}), reports[0].tlv) << "OnOff is true over CASE";
}

}  // namespace
}  // namespace matter::ip
