// The IP backend through the device-network seam, driven from the Matter thread as the layer
// above drives it: the matter.js light found by its manual code, PASE, the commissioning steps,
// CASE and commissioning complete, then a subscription and commands, reads and a write over CASE,
// a stopped device and its recovery over a new session, and the fabric removed again; the
// restarted light opening CASE to us for the subscription it kept; the ICD light's commissioning
// information and ICD client registration.

#include <gtest/gtest.h>

#include <thread>

#include "platform/logging/LogCapture.h"
#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/CommandFields.h"
#include "platform/matter/network/ip/tests/IpInteropFixture.h"

namespace matter::ip {
namespace {

using namespace std::chrono_literals;
using namespace interop;
using IpDeviceNetworkInteropTest = IpInteropFixture;

TEST_F(IpDeviceNetworkInteropTest, CommissionsByManualCodeAndControlsTheLightOverCase) {
  start();
  const network::CommissioneeHandle handle = openPase();
  ASSERT_NE(0u, handle);
  const network::CommissioningInfo info = readInfo(handle);
  EXPECT_EQ(0xFFF1, info.vendorId);
  EXPECT_EQ(0x8000, info.productId);
  EXPECT_FALSE(info.icd.checkInProtocolSupport) << "a light without ICD management keeps the defaults";
  EXPECT_FALSE(info.requiresUtc) << "and one without time synchronization";
  EXPECT_TRUE(info.fabrics.empty());

  arm(handle);
  auto [attested, attestation] = Await<network::AttestationResponse>::on(
      [&](auto done) { network_->requestAttestation(handle, randomBytes(32), done); });
  ASSERT_TRUE(attested.ok()) << attested.text();
  EXPECT_TRUE(crypto::isSignedBy(attestation.dac, attestation.pai));
  const OurFabric fabric(csrKey(handle));
  ASSERT_EQ(Error(errors::kInvalidArgument),
            network_->setOperationalIdentity({fabric.rcac, {}, fabric.controllerNoc, Bytes(15), kFabricId,
                                              kControllerNodeId}, fabric.controller))
      << "an IPK of 15 bytes";
  addFabric(handle, fabric);
  complete(handle, fabric);
  const network::ScopedNodeId node = kNode;

  // A subscription to OnOff: the priming report before the completion, then the change an On
  // command makes.
  OnOffObserver observer;
  auto [subscribed, subscriptionId, maxInterval] = subscribeToOnOff(observer);
  ASSERT_TRUE(subscribed.ok()) << subscribed.text();
  EXPECT_NE(0u, subscriptionId);
  EXPECT_GE(maxInterval, 1);
  {
    std::lock_guard lock(observer.mutex);
    ASSERT_EQ(1u, observer.values.size()) << "no priming report before the completion";
    EXPECT_EQ(Bytes{0x08}, observer.values[0]);
  }
  const auto commanded = std::chrono::steady_clock::now();
  auto [on, onStatus, onResponse] =
      Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(node, {1, 6, 1}, {}, std::nullopt, done); });
  ASSERT_TRUE(on.ok()) << on.text();
  EXPECT_TRUE(observer.waitFor(2, Bytes{0x09})) << "the On was not reported";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - commanded);
  std::printf("report of the On after %lld ms\n", static_cast<long long>(took.count()));

  for (const auto& [command, expected] : {std::pair{1u, Bytes{0x09}}, {2u, Bytes{0x08}}, {1u, Bytes{0x09}}, {0u, Bytes{0x08}}}) {
    SCOPED_TRACE(command);
    auto [invoked, status, response] = Await<uint32_t, Bytes>::on(
        [&](auto done) { network_->invoke(node, {1, 6, command}, {}, std::nullopt, done); });
    ASSERT_TRUE(invoked.ok()) << invoked.text();
    EXPECT_EQ(0u, status);
    EXPECT_EQ(expected, readOne({1, 6, 0})) << "OnOff";
  }
  system::PlatformMgr().runOnEventLoopAndWait([&] { network_->cancelSubscription(subscriptionId); });
  size_t callsAtCancel = 0;
  {
    std::lock_guard lock(observer.mutex);
    callsAtCancel = observer.calls;
  }
  // The change a Toggle makes is reported no more (the device is told the subscription ended).
  auto [toggled, toggleStatus, toggleResponse] =
      Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(node, {1, 6, 2}, {}, std::nullopt, done); });
  ASSERT_TRUE(toggled.ok()) << toggled.text();
  EXPECT_EQ(Bytes{0x09}, readOne({1, 6, 0}));
  std::this_thread::sleep_for(500ms);  // room for a report that should not come
  system::PlatformMgr().runOnEventLoopAndWait([] {});
  {
    std::lock_guard lock(observer.mutex);
    EXPECT_EQ(callsAtCancel, observer.calls) << "the observer was called after the cancel";
  }

  auto [written, writeStatus] = Await<uint32_t>::on(
      [&](auto done) { network_->writeAttribute(node, {1, 6, 0x4001}, Bytes{0x04, 0x09}, done); });
  ASSERT_TRUE(written.ok()) << written.text();
  EXPECT_EQ(0u, writeStatus);
  EXPECT_EQ((Bytes{0x04, 0x09}), readOne({1, 6, 0x4001})) << "OnTime reads back";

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
      Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(node, {1, 6, 2}, {}, std::nullopt, done); });
  EXPECT_EQ(Error(errors::kTimeout), lost) << lost.text();
  peer_->resume();
  auto [back, backStatus, backResponse] =
      Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(node, {1, 6, 1}, {}, std::nullopt, done); });
  ASSERT_TRUE(back.ok()) << back.text();
  EXPECT_EQ(0u, backStatus);
  EXPECT_EQ(Bytes{0x09}, readOne({1, 6, 0}));

  auto [removed] = Await<>::on([&](auto done) { network_->removeFabric(node, done); });
  EXPECT_TRUE(removed.ok()) << removed.text();
  // The old session's late answers (sent after SIGCONT) are the only datagrams dropped.
  EXPECT_EQ(network_->dropCounters().total(), network_->dropCounters().unknownSession);
}

// The light restarted on its storage sets up the subscription it kept again: it finds our
// operational record, opens CASE to us (the responder's session) and reports over it, and the
// report reaches the subscription's observer through the unsolicited handler.
TEST_F(IpDeviceNetworkInteropTest, TheRestartedLightOpensCaseToUsAndReportsItsKeptSubscription) {
  start();
  OnOffObserver observer;
  ASSERT_TRUE(commissionSubscribeAndSwitchOn(observer));

  ::platform::logging::LogCapture capture;
  peer_->restart();
  EXPECT_TRUE(capture.waitForText("CASE session with node 0x0000000000002001", 30s))
      << "the light did not open CASE to us:\n" << peer_->output();
  EXPECT_TRUE(observer.waitFor(3, Bytes{0x09}, 30s))
      << "no report of the kept subscription over the light's session:\n" << peer_->output();
}

// The ICD light, which also serves time synchronization: what the commissioning read gathers from
// it (as light.mjs's icdSettings and timeSyncSettings give it), its fabrics once our NOC is added,
// and our registration as its check-in client, as the device itself then reports it.
TEST_F(IpDeviceNetworkInteropTest, ReadsTheIcdLightsSettingsAndRegistersAsItsCheckInClient) {
  start({.arguments = {"--icd", "--time-sync"}});
  const network::CommissioneeHandle handle = openPase();
  ASSERT_NE(0u, handle);
  network::CommissioningInfo info = readInfo(handle);
  EXPECT_TRUE(info.icd.checkInProtocolSupport);
  EXPECT_TRUE(info.icd.isLit);
  EXPECT_EQ(3600u, info.icd.idleModeDuration);
  EXPECT_EQ(10000u, info.icd.activeModeDuration);
  EXPECT_EQ(5000u, info.icd.activeModeThreshold);
  EXPECT_EQ(0x4u, info.icd.userActiveModeTriggerHint) << "custom instruction";
  EXPECT_EQ("Press the peer's button", info.icd.userActiveModeTriggerInstruction);
  EXPECT_TRUE(info.requiresUtc) << "no UTC time yet";
  EXPECT_TRUE(info.requiresTimeZone);
  EXPECT_TRUE(info.requiresDefaultNtp) << "an NTP client without a default server";
  EXPECT_TRUE(info.requiresTrustedTimeSource) << "a time-sync client without a source";
  EXPECT_EQ(2, info.maxTimeZoneListSize);
  EXPECT_EQ(3, info.maxDstOffsetListSize);
  EXPECT_TRUE(info.fabrics.empty());

  arm(handle);
  const OurFabric fabric(csrKey(handle));
  addFabric(handle, fabric);
  info = readInfo(handle);
  ASSERT_EQ(1u, info.fabrics.size()) << "the fabric just added";
  EXPECT_EQ(fabric.rootKey(), info.fabrics[0].rootPublicKey);
  EXPECT_EQ(kFabricId, info.fabrics[0].fabricId);
  EXPECT_EQ(kDeviceNodeId, info.fabrics[0].nodeId);

  const Bytes key = randomBytes(16);
  constexpr uint64_t kSubject = 0x5555;
  struct Case {
    const char* why;
    network::IcdRegistration registration;
    uint32_t expected;
  };
  for (const Case& c : {Case{"a key of 15 bytes", {kControllerNodeId, kSubject, Bytes(15), 1}, errors::kInvalidArgument},
                        Case{"a client type the device refuses", {kControllerNodeId, kSubject, key, 7},
                             errors::kRequestNotProcessable}}) {
    SCOPED_TRACE(c.why);
    auto [refused, unused] =
        Await<uint32_t>::on([&](auto done) { network_->registerIcdClient(handle, c.registration, done); });
    EXPECT_EQ(c.expected, refused.code()) << refused.text();
  }
  auto [registered, counter] = Await<uint32_t>::on(
      [&](auto done) { network_->registerIcdClient(handle, {kControllerNodeId, kSubject, key, 1}, done); });
  ASSERT_TRUE(registered.ok()) << registered.text() << "\n" << peer_->output();
  complete(handle, fabric);

  const Bytes clients = readOne({0, 0x46, 3});
  tlv::TLVReader r;
  r.init(clients);
  ASSERT_TRUE(r.next().ok() && r.enterContainer().ok()) << "RegisteredClients is a list";
  ASSERT_TRUE(r.next().ok()) << "with our registration";
  EXPECT_EQ(kControllerNodeId, unsignedMember(r.element(), 1)) << "check-in node";
  EXPECT_EQ(kSubject, unsignedMember(r.element(), 2)) << "monitored subject";
  EXPECT_EQ(1u, unsignedMember(r.element(), 4)) << "ephemeral";
  EXPECT_FALSE(r.next().ok()) << "and no other";
  uint32_t deviceCounter = 0;
  tlv::TLVReader counterReader;
  const Bytes counterTlv = readOne({0, 0x46, 4});
  counterReader.init(counterTlv);
  ASSERT_TRUE(counterReader.next().ok() && counterReader.get(deviceCounter).ok());
  EXPECT_GE(deviceCounter, counter) << "the counter answered at registration is the device's";
  std::string keyHex;
  for (uint8_t b : key) keyHex += "0123456789abcdef"[b >> 4], keyHex += "0123456789abcdef"[b & 0xF];
  EXPECT_NE(std::string::npos, peer_->output().find("\"key\":\"" + keyHex + "\""))
      << "the device keeps the key we gave:\n" << peer_->output();
}

TEST_F(IpDeviceNetworkInteropTest, DiscoveryFindsTheLightByItsQrPayloadAndBrowsingReportsItsRecord) {
  start();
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
