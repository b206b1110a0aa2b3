#pragma once
// What the IP backend's interop tests share: the matter.js light started in a namespace of its own
// with a network in it, driven from the Matter thread as the layer above drives it (finding the
// light, PASE, the commissioning steps, CASE and commissioning complete, a subscription to its
// OnOff), our fabric as the layer above makes it, and an observer of the OnOff reports.
//
// Thread safety: the fixture is used by the test's thread; the observer also by the Matter thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/network/ip/IpDeviceNetwork.h"
#include "platform/matter/network/ip/testing/MatterPeer.h"
#include "platform/matter/system/PlatformManager.h"
#include "platform/posix/testing/RequireRoot.h"

namespace matter::ip::interop {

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

inline Bytes randomBytes(size_t n) {
  Bytes out(n);
  crypto::drbgGetBytes(out);
  return out;
}

inline crypto::CertificateRequest certificateRequest() {
  const auto now = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      crypto::kMatterEpochOffsetSeconds);
  crypto::CertificateRequest request;
  request.serialNumber = {0x11, 0x22, static_cast<uint8_t>(now)};
  request.validityStart = now - 3600;
  request.validityEnd = now + 10 * 365 * 86400;
  return request;
}

// Our fabric as the layer above makes it: its root, this controller's NOC and the device's NOC for
// `deviceKey` (DER), and the fabric's IPK.
struct OurFabric {
  crypto::P256Keypair root, controller;
  Bytes rcac, controllerNoc, deviceNoc, ipk = randomBytes(16);

  explicit OurFabric(const crypto::P256PublicKey& deviceKey) {
    EXPECT_TRUE(root.initialize().ok() && controller.initialize().ok());
    auto r = certificateRequest();
    r.subject.rcacId = 1;
    EXPECT_TRUE(crypto::newRootCertificate(r, root, rcac).ok());
    r.subject = {};
    r.subject.fabricId = kFabricId;
    r.subject.nodeId = kDeviceNodeId;
    EXPECT_TRUE(crypto::newNodeOperationalCertificate(r, deviceKey, rcac, root, deviceNoc).ok());
    r.subject.nodeId = kControllerNodeId;
    EXPECT_TRUE(crypto::newNodeOperationalCertificate(r, controller.pubkey(), rcac, root, controllerNoc).ok());
  }
  Bytes rootKey() const { return Bytes(root.pubkey().begin(), root.pubkey().end()); }
  network::OperationalIdentity identity() const { return {rcac, {}, controllerNoc, ipk, kFabricId, kControllerNodeId, 1}; }
  network::OperationalCredentials credentials() const { return {rcac, {}, deviceNoc, ipk, kControllerNodeId, 0xFFF1}; }
};

// Keeps the OnOff values a subscription reports (on the Matter thread).
struct OnOffObserver : network::SubscriptionObserver {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> values;  // Protected by mutex
  size_t calls = 0;           // Protected by mutex

  void onSubscriptionReport(app::SubscriptionId, const std::vector<network::AttributeReport>& attributes,
                            const std::vector<network::EventReport>&) override {
    std::lock_guard lock(mutex);
    ++calls;
    for (const auto& a : attributes) {
      if (a.path.cluster == 6 && a.path.attribute == 0) values.push_back(a.tlv);
    }
    changed.notify_all();
  }
  // Waits (up to `timeout`) until `value` was reported as the `count`th value.
  bool waitFor(size_t count, const Bytes& value, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return values.size() >= count; }) && values[count - 1] == value;
  }
};

class IpInteropFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    ASSERT_TRUE(system::PlatformMgr().initChipStack().ok());
    if (!system::PlatformMgr().isEventLoopRunning()) {
      ASSERT_TRUE(system::PlatformMgr().startEventLoopTask().ok());
    }
  }
  void TearDown() override {
    network_.reset();
    system::PlatformMgr().stopEventLoopTask();
  }

  // Starts the light and a network in its namespace.
  void start(const testing::MatterPeerOptions& options = {}) {
    peer_ = std::make_unique<testing::MatterPeer>(options);
    network_ = peer_->network().runInside([] { return std::make_unique<IpDeviceNetwork>(std::vector<std::string>{"lo"}); });
  }

  // Finds the light by its manual code and opens a PASE session with it (0 on failure).
  network::CommissioneeHandle openPase() {
    setup::SetupPayload payload;
    EXPECT_TRUE(setup::parseManualCode("34970112332", payload).ok());
    auto [found, address] = Await<network::PeerAddress>::on(
        [&](auto done) { network_->findCommissionee(payload, network::DiscoveryType::kNetworkOnly, done); });
    EXPECT_TRUE(found.ok()) << found.text();
    EXPECT_EQ(5540, address.port);
    auto [paired, handle, challenge] = Await<network::CommissioneeHandle, Bytes>::on(
        [&](auto done) { network_->establishPase(address, payload.setUpPINCode, done); });
    EXPECT_TRUE(paired.ok()) << paired.text();
    EXPECT_EQ(16u, challenge.size());
    return paired.ok() ? handle : 0;
  }

  network::CommissioningInfo readInfo(network::CommissioneeHandle handle) {
    auto [read, info] = Await<network::CommissioningInfo>::on(
        [&](auto done) { network_->readCommissioningInfo(handle, done); });
    EXPECT_TRUE(read.ok()) << read.text();
    return info;
  }

  void arm(network::CommissioneeHandle handle) {
    auto [armed] = Await<>::on([&](auto done) { network_->armFailSafe(handle, 60, done); });
    EXPECT_TRUE(armed.ok()) << armed.text();
  }

  // Asks for a CSR; the device's operational public key.
  crypto::P256PublicKey csrKey(network::CommissioneeHandle handle) {
    auto [csrDone, csr] =
        Await<network::CsrResponse>::on([&](auto done) { network_->requestCsr(handle, randomBytes(32), done); });
    EXPECT_TRUE(csrDone.ok()) << csrDone.text();
    std::span<const uint8_t> request, echoed;
    crypto::P256PublicKey deviceKey{};
    EXPECT_TRUE(credentials::decodeNocsrElements(csr.nocsrElements, request, echoed).ok());
    EXPECT_TRUE(crypto::verifyCertificateSigningRequest(request, deviceKey).ok());
    return deviceKey;
  }

  // Gives the network our identity and installs the fabric's credentials on the device.
  void addFabric(network::CommissioneeHandle handle, const OurFabric& fabric) {
    ASSERT_TRUE(network_->setOperationalIdentity(fabric.identity(), fabric.controller).ok());
    auto [added, fabricIndex] = Await<uint8_t>::on(
        [&](auto done) { network_->addOperationalCredentials(handle, fabric.credentials(), done); });
    ASSERT_TRUE(added.ok()) << added.text();
    EXPECT_NE(0, fabricIndex);
  }

  // CASE with the device on our fabric, commissioning complete, and the PASE session closed.
  void complete(network::CommissioneeHandle handle, const OurFabric& fabric) {
    auto [operational] = Await<>::on([&](auto done) { network_->establishCase(kNode, fabric.rootKey(), done); });
    ASSERT_TRUE(operational.ok()) << operational.text();
    auto [completed] = Await<>::on([&](auto done) { network_->commissioningComplete(kNode, done); });
    ASSERT_TRUE(completed.ok()) << completed.text();
    system::PlatformMgr().runOnEventLoopAndWait([&] { network_->closeSession(handle); });
  }

  // Subscribes `observer` to the light's OnOff (a maximum interval of at most 30 s).
  std::tuple<Error, app::SubscriptionId, uint16_t> subscribeToOnOff(OnOffObserver& observer) {
    network::SubscribeRequest subscription;
    subscription.attributePaths = {{1, 6, 0}};
    subscription.maxIntervalCeiling = 30;
    return Await<app::SubscriptionId, uint16_t>::on(
        [&](auto done) { network_->subscribe(kNode, subscription, &observer, done); });
  }

  // The started light commissioned on a fabric of ours (returned), its OnOff subscribed to for
  // `observer`, switched on and the change reported. Fails the test when a step fails (nullptr).
  std::unique_ptr<OurFabric> commissionSubscribeAndSwitchOn(OnOffObserver& observer) {
    const network::CommissioneeHandle handle = openPase();
    if (handle == 0) return nullptr;
    arm(handle);
    auto fabric = std::make_unique<OurFabric>(csrKey(handle));
    addFabric(handle, *fabric);
    complete(handle, *fabric);
    auto [subscribed, subscriptionId, maxInterval] = subscribeToOnOff(observer);
    EXPECT_TRUE(subscribed.ok()) << subscribed.text();
    auto [on, onStatus, onResponse] =
        Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(kNode, {1, 6, 1}, {}, std::nullopt, done); });
    EXPECT_TRUE(on.ok()) << on.text();
    EXPECT_TRUE(observer.waitFor(2, Bytes{0x09})) << "the On was not reported";
    return ::testing::Test::HasFailure() ? nullptr : std::move(fabric);
  }

  // One attribute of the device over CASE; empty when it cannot be read.
  Bytes readOne(const network::AttributePath& path) {
    auto [e, reports] = Await<std::vector<network::AttributeReport>>::on(
        [&](auto done) { network_->readAttributes(kNode, {path}, done); });
    EXPECT_TRUE(e.ok() && reports.size() == 1) << e.text() << " reading attribute " << path.attribute;
    return e.ok() && reports.size() == 1 ? reports[0].tlv : Bytes{};
  }

  static constexpr network::ScopedNodeId kNode{kDeviceNodeId, 1};
  std::unique_ptr<testing::MatterPeer> peer_;
  std::unique_ptr<IpDeviceNetwork> network_;
};

}  // namespace matter::ip::interop
