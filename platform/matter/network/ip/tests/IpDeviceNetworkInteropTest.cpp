// The IP backend through the device-network seam, driven from the Matter thread as the layer
// above drives it: the matter.js light found by its manual code, PASE, the commissioning steps,
// CASE and commissioning complete, then commands, reads and a write over CASE, a stopped device
// and its recovery over a new session, and the fabric removed again.

#include <gtest/gtest.h>

#include <future>

#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/network/ip/IpDeviceNetwork.h"
#include "platform/matter/network/ip/testing/MatterPeer.h"
#include "platform/matter/system/PlatformManager.h"
#include "platform/posix/testing/RequireRoot.h"

namespace matter::ip {
namespace {

using namespace std::chrono_literals;
using network::Completion;

constexpr uint64_t kFabricId = 0x77, kControllerNodeId = 112233, kDeviceNodeId = 0x2001;

// Starts an operation on the Matter thread and waits for its completion there.
template <typename... Results>
struct Await {
  template <typename Start>
  static std::tuple<Error, Results...> on(Start start) {
    std::promise<std::tuple<Error, Results...>> promise;
    auto future = promise.get_future();
    system::PlatformMgr().runOnEventLoopAndWait([&] {
      start([&promise](Error e, Results... results) { promise.set_value({e, results...}); });
    });
    if (future.wait_for(60s) != std::future_status::ready) return {Error(errors::kTimeout), Results{}...};
    return future.get();
  }
};

Bytes randomBytes(size_t n) {
  Bytes out(n);
  crypto::drbgGetBytes(out);
  return out;
}

crypto::CertificateRequest certificateRequest() {
  const auto now = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      crypto::kMatterEpochOffsetSeconds);
  crypto::CertificateRequest request;
  request.serialNumber = {0x11, 0x22, static_cast<uint8_t>(now)};
  request.validityStart = now - 3600;
  request.validityEnd = now + 10 * 365 * 86400;
  return request;
}

class IpDeviceNetworkInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    ASSERT_TRUE(system::PlatformMgr().initChipStack().ok());
    if (!system::PlatformMgr().isEventLoopRunning()) {
      ASSERT_TRUE(system::PlatformMgr().startEventLoopTask().ok());
    }
    peer_ = std::make_unique<testing::MatterPeer>();
    network_ = peer_->network().runInside([] { return std::make_unique<IpDeviceNetwork>(std::vector<std::string>{"lo"}); });
  }
  void TearDown() override {
    network_.reset();
    system::PlatformMgr().stopEventLoopTask();
  }

  std::unique_ptr<testing::MatterPeer> peer_;
  std::unique_ptr<IpDeviceNetwork> network_;
};

TEST_F(IpDeviceNetworkInteropTest, CommissionsByManualCodeAndControlsTheLightOverCase) {
  setup::SetupPayload payload;
  ASSERT_TRUE(setup::parseManualCode("34970112332", payload).ok());
  auto [found, address] = Await<network::PeerAddress>::on(
      [&](auto done) { network_->findCommissionee(payload, network::DiscoveryType::kNetworkOnly, done); });
  ASSERT_TRUE(found.ok()) << found.text();
  EXPECT_EQ(5540, address.port);

  auto [paired, handle, challenge] = Await<network::CommissioneeHandle, Bytes>::on(
      [&](auto done) { network_->establishPase(address, payload.setUpPINCode, done); });
  ASSERT_TRUE(paired.ok()) << paired.text();
  EXPECT_EQ(16u, challenge.size());

  auto [read, info] = Await<network::CommissioningInfo>::on(
      [&](auto done) { network_->readCommissioningInfo(handle, done); });
  ASSERT_TRUE(read.ok()) << read.text();
  EXPECT_EQ(0xFFF1, info.vendorId);
  EXPECT_EQ(0x8000, info.productId);

  auto [armed] = Await<>::on([&](auto done) { network_->armFailSafe(handle, 60, done); });
  ASSERT_TRUE(armed.ok()) << armed.text();
  const Bytes nonce = randomBytes(32);
  auto [attested, attestation] = Await<network::AttestationResponse>::on(
      [&](auto done) { network_->requestAttestation(handle, nonce, done); });
  ASSERT_TRUE(attested.ok()) << attested.text();
  EXPECT_TRUE(crypto::isSignedBy(attestation.dac, attestation.pai));
  auto [csrDone, csr] = Await<network::CsrResponse>::on([&](auto done) { network_->requestCsr(handle, nonce, done); });
  ASSERT_TRUE(csrDone.ok()) << csrDone.text();
  std::span<const uint8_t> request, echoed;
  ASSERT_TRUE(credentials::decodeNocsrElements(csr.nocsrElements, request, echoed).ok());
  crypto::P256PublicKey deviceKey{};
  ASSERT_TRUE(crypto::verifyCertificateSigningRequest(request, deviceKey).ok());

  // Our fabric, its root and the two NOCs in DER as the layer above makes them.
  crypto::P256Keypair root, controller;
  ASSERT_TRUE(root.initialize().ok() && controller.initialize().ok());
  Bytes rcac, controllerNoc, deviceNoc;
  auto r = certificateRequest();
  r.subject.rcacId = 1;
  ASSERT_TRUE(crypto::newRootCertificate(r, root, rcac).ok());
  r.subject = {};
  r.subject.fabricId = kFabricId;
  r.subject.nodeId = kDeviceNodeId;
  ASSERT_TRUE(crypto::newNodeOperationalCertificate(r, deviceKey, rcac, root, deviceNoc).ok());
  r.subject.nodeId = kControllerNodeId;
  ASSERT_TRUE(crypto::newNodeOperationalCertificate(r, controller.pubkey(), rcac, root, controllerNoc).ok());
  const Bytes ipk = randomBytes(16);
  ASSERT_EQ(Error(errors::kInvalidArgument),
            network_->setOperationalIdentity({rcac, {}, controllerNoc, Bytes(15), kFabricId, kControllerNodeId}, controller))
      << "an IPK of 15 bytes";
  ASSERT_TRUE(
      network_->setOperationalIdentity({rcac, {}, controllerNoc, ipk, kFabricId, kControllerNodeId}, controller).ok());

  auto [added, fabricIndex] = Await<uint8_t>::on([&](auto done) {
    network_->addOperationalCredentials(handle, {rcac, {}, deviceNoc, ipk, kControllerNodeId, 0xFFF1}, done);
  });
  ASSERT_TRUE(added.ok()) << added.text();
  EXPECT_NE(0, fabricIndex);

  const network::ScopedNodeId node{kDeviceNodeId, 1};
  const Bytes rootKey(root.pubkey().begin(), root.pubkey().end());
  auto [operational] = Await<>::on([&](auto done) { network_->establishCase(node, rootKey, done); });
  ASSERT_TRUE(operational.ok()) << operational.text();
  auto [completed] = Await<>::on([&](auto done) { network_->commissioningComplete(node, done); });
  ASSERT_TRUE(completed.ok()) << completed.text();
  system::PlatformMgr().runOnEventLoopAndWait([&] { network_->closeSession(handle); });

  const auto readOne = [&](uint32_t attribute) {
    auto [e, reports] = Await<std::vector<network::AttributeReport>>::on(
        [&](auto done) { network_->readAttributes(node, {{1, 6, attribute}}, done); });
    return e.ok() && reports.size() == 1 ? reports[0].tlv : Bytes{};
  };
  for (const auto& [command, expected] : {std::pair{1u, Bytes{0x09}}, {2u, Bytes{0x08}}, {1u, Bytes{0x09}}, {0u, Bytes{0x08}}}) {
    SCOPED_TRACE(command);
    auto [invoked, status, response] = Await<uint32_t, Bytes>::on(
        [&](auto done) { network_->invoke(node, {1, 6, command}, {}, done); });
    ASSERT_TRUE(invoked.ok()) << invoked.text();
    EXPECT_EQ(0u, status);
    EXPECT_EQ(expected, readOne(0)) << "OnOff";
  }
  auto [written, writeStatus] = Await<uint32_t>::on(
      [&](auto done) { network_->writeAttribute(node, {1, 6, 0x4001}, Bytes{0x04, 0x09}, done); });
  ASSERT_TRUE(written.ok()) << written.text();
  EXPECT_EQ(0u, writeStatus);
  EXPECT_EQ((Bytes{0x04, 0x09}), readOne(0x4001)) << "OnTime reads back";

  auto [eventsRead, events] = Await<std::vector<network::EventReport>>::on(
      [&](auto done) { network_->readEvents(node, 0, done); });
  ASSERT_TRUE(eventsRead.ok()) << eventsRead.text();
  const bool startUp = std::any_of(events.begin(), events.end(), [](const network::EventReport& e) {
    return e.endpoint == 0 && e.cluster == 0x28 && e.event == 0 && !e.tlv.empty();
  });
  EXPECT_TRUE(startUp) << events.size() << " events, none the start-up of Basic Information";

  // A stopped device: the command fails once MRP gives up; after it goes on, the next command
  // makes a new CASE session and succeeds.
  peer_->pause();
  auto [lost, lostStatus, lostResponse] =
      Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(node, {1, 6, 2}, {}, done); });
  EXPECT_EQ(Error(errors::kTimeout), lost) << lost.text();
  peer_->resume();
  auto [back, backStatus, backResponse] =
      Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(node, {1, 6, 1}, {}, done); });
  ASSERT_TRUE(back.ok()) << back.text();
  EXPECT_EQ(0u, backStatus);
  EXPECT_EQ(Bytes{0x09}, readOne(0));

  auto [removed] = Await<>::on([&](auto done) { network_->removeFabric(node, done); });
  EXPECT_TRUE(removed.ok()) << removed.text();
  // The old session's late answers (sent after SIGCONT) are the only datagrams dropped.
  EXPECT_EQ(network_->dropCounters().total(), network_->dropCounters().unknownSession);
}

TEST_F(IpDeviceNetworkInteropTest, DiscoveryFindsTheLightByItsQrPayloadAndBrowsingReportsItsRecord) {
  setup::SetupPayload payload;
  payload.vendorId = 0xFFF1;
  payload.productId = 0x8000;
  payload.rendezvousInformation = 4;  // on the IP network
  payload.discriminator = 3840;
  payload.setUpPINCode = 20202021;
  std::string qr;
  ASSERT_TRUE(setup::generateQRCode(payload, qr).ok());
  setup::SetupPayload parsed;
  ASSERT_TRUE(setup::parseQRCode(qr, parsed).ok());
  auto [found, address] = Await<network::PeerAddress>::on(
      [&](auto done) { network_->findCommissionee(parsed, network::DiscoveryType::kNetworkOnly, done); });
  ASSERT_TRUE(found.ok()) << found.text();
  EXPECT_EQ(network::TransportType::kUdp, address.transport);
  EXPECT_EQ(5540, address.port);

  // Shared with the callback: reports already posted may still run after the browse stops.
  struct Seen {
    std::promise<network::CommissionableNode> first;
    bool told = false;  // Matter thread
  };
  auto seen = std::make_shared<Seen>();
  auto node = seen->first.get_future();
  system::PlatformMgr().runOnEventLoopAndWait([&] {
    network_->startCommissionableDiscovery(0, [seen](const network::CommissionableNode& n) {
      if (!seen->told) seen->first.set_value(n);
      seen->told = true;
    });
  });
  ASSERT_EQ(std::future_status::ready, node.wait_for(15s));
  const network::CommissionableNode n = node.get();
  system::PlatformMgr().runOnEventLoopAndWait([&] { network_->stopCommissionableDiscovery(); });
  EXPECT_EQ(3840, n.longDiscriminator);
  EXPECT_EQ(0xFFF1, n.vendorId);
  EXPECT_EQ(0x8000, n.productId);
  EXPECT_EQ(1, n.commissioningMode);
  EXPECT_EQ(5540, n.port);
}

}  // namespace
}  // namespace matter::ip
