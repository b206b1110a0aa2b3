// Setting up the controller over the stack, and tearing it down.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "unified-matter-sdk/tests/ControllerFixture.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/access_control/VantraUnifiedMatterSDKAccessControl.h"
#include "unified-matter-sdk/icd/ICDCheckInListener.h"
#include "platform/matter/access/AccessControl.h"
#include "platform/matter/controller/DeviceControllerFactory.h"
#include "platform/logging/LogCapture.h"
#include "platform/matter/credentials/TestAttestationTrustStore.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/system/StackInit.h"

namespace unified {
namespace {

using matter::Error;
namespace errors = matter::errors;
using matter::system::PlatformMgr;
using testing::ControllerTest;
using testing::onMatterThread;
using namespace std::chrono_literals;

// A read client handle that records where and how often it is released.
class RecordingHandle : public ReadClientHandle {
 public:
  // A subscription id of 0 stands for a plain read; another value names the subscription the
  // handle belongs to.
  RecordingHandle(uint64_t node, uint32_t subscription) : node_(node), subscription_(subscription) {}
  // Only counts. The handles in these tests are locals, so release() must not delete the object.
  void release() override {
    releases++;
    releasedOnMatterThread = PlatformMgr().isEventLoopThread();
  }
  uint64_t nodeId() const override { return node_; }
  uint32_t subscriptionId() const override { return subscription_; }
  // Atomic because release() runs on the Matter thread while the test thread reads the results.
  std::atomic<int> releases{0};
  std::atomic<bool> releasedOnMatterThread{false};

 private:
  uint64_t node_;
  uint32_t subscription_;
};

// Follows one set-up with a fabric through its results: the log, the key file on disk, the
// fabric's index and compressed id, the installed key set and the default attestation parts.
TEST_F(ControllerTest, ControllerWithAFabricKeepsItsKeysInAPrivateFileUnderTmpdir) {
  ::platform::logging::LogCapture capture;
  InitDeviceControllerConfig config;
  config.fabricId = 0x55;
  config.nodeId = 0x1122;
  config.vendorId = 0xFFF1;
  auto [status, compressedFabricId] = initController(&config);
  ASSERT_EQ(status, 0u);
  EXPECT_TRUE(capture.contains("Initializing device factory. Port: 5540, server interactions: 1"));
  EXPECT_TRUE(capture.contains(
      "Initializing CHIP commissioner fabric: 0x0000000000000055, node: 0x0000000000001122, vendor: 0xFFF1"));
  EXPECT_TRUE(capture.contains("Creating NOCChain"));

  const std::string file = tmpdir.path() + "/chip_tool_config.ini";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The compressed id is a structured binding, which C++17 does not let a lambda capture by name,
  // so it is copied into a named capture. The controller's objects are then inspected on the
  // Matter thread.
  onMatterThread([&, compressed = compressedFabricId] {
    auto& impl = facade.impl();
    EXPECT_EQ(impl.commissioner().getFabricIndex(), 1);
    EXPECT_EQ(impl.commissioner().getCompressedFabricId(), compressed);
    // The compressed id is the root key's, and the IPK is installed as the fabric's epoch key.
    uint8_t rcac[600];
    // In and out: the buffer's capacity going in, the certificate's length afterwards, which
    // bounds the span used below.
    uint16_t size = sizeof rcac;
    ASSERT_TRUE(impl.getStorage()->syncGetKeyValue("ExampleCARootCert0", rcac, size).ok());
    matter::crypto::P256PublicKey root{};
    ASSERT_TRUE(matter::crypto::extractPublicKey(std::span<const uint8_t>(rcac, size), root).ok());
    // Recomputed from the stored root's public key and fabric id 0x55, so the value from the
    // callback is checked independently of the controller.
    uint64_t expected = 0;
    ASSERT_TRUE(matter::crypto::generateCompressedFabricId(root, 0x55, expected).ok());
    EXPECT_EQ(compressed, expected);
    matter::credentials::KeySet ipk;
    // Fabric index 1, key set 0, which is where Matter keeps the identity protection key.
    EXPECT_TRUE(impl.groupDataProvider().getKeySet(1, 0, ipk).ok());
    EXPECT_EQ(impl.groupDataProvider().groupKeys(1).size(), 3u);
    EXPECT_EQ(impl.icdClientStorage().fabrics(), std::set<uint8_t>{1});
    // No trust store or revocation delegate was given: the built-in test PAAs, no revocation check.
    EXPECT_EQ(impl.attestationTrustStore(), &matter::credentials::getTestAttestationTrustStore());
    EXPECT_EQ(impl.revocationDelegate(), nullptr);
    // The commissioner attests devices with the certified verifier made for this set-up.
    ASSERT_NE(impl.deviceAttestationVerifier(), nullptr);
    EXPECT_EQ(impl.commissioner().deviceAttestationVerifier(), impl.deviceAttestationVerifier());
  });
  // The key itself must not reach the log, so every captured line is searched for its label.
  for (const auto& line : capture.messages()) EXPECT_EQ(line.find("IdentityProtectionKey="), std::string::npos);
}

// Without a fabric id the set-up still succeeds, but the commissioner joins no fabric: index 0 and
// compressed id 0. A repeated call also succeeds and leaves what exists in place.
TEST_F(ControllerTest, WithoutFabricIdTheCommissionerHasNoCredentialsAndRepeatsOnlyLog) {
  InitDeviceControllerConfig config;
  EXPECT_EQ(initController(&config), std::make_pair(0u, uint64_t{0}));
  onMatterThread([&] {
    EXPECT_TRUE(facade.impl().commissionerInitialized());
    EXPECT_EQ(facade.impl().commissioner().getFabricIndex(), 0);
  });
  ::platform::logging::LogCapture capture;
  // A null config is accepted here. The capture began after the first set-up, so both skip
  // messages come from this call.
  EXPECT_EQ(initController(nullptr).first, 0u);
  EXPECT_TRUE(capture.contains("CHIP device factory already initialized, skipping initialization"));
  EXPECT_TRUE(capture.contains("CHIP commissioner initialized, skipping initialization"));
}

// Knows no authority, so each lookup through the bridge ends as not found.
class NoPaas : public TrustStoreDelegate {
  bool findPaaBySkid(const std::vector<uint8_t>&, std::vector<uint8_t>&) override { return false; }
};
class NothingRevoked : public RevocationCheckDelegate {
  uint32_t CheckForRevokedDACChain(const AttestationInformation&) override { return 0; }
};

TEST_F(ControllerTest, TheDaemonsTrustStoreAndRevocationDelegateAreBridgedAtCommissionerSetUp) {
  NoPaas trustStore;
  NothingRevoked revocation;
  // Both delegates are handed over before the set-up, because the bridges are made while the
  // commissioner is being set up.
  facade.setTrustStoreDelegate(&trustStore);
  facade.setRevocationCheckDelegate(&revocation);
  EXPECT_EQ(initController(nullptr).first, 0u);
  onMatterThread([&] {
    auto* bridge = dynamic_cast<const TrustStoreBridge*>(facade.impl().attestationTrustStore());
    ASSERT_NE(bridge, nullptr);
    std::vector<uint8_t> buffer(600);
    std::span<uint8_t> out(buffer);
    // A made-up 20-byte key id. The delegate's plain false must come out of the bridge as the
    // stack's certificate-not-found error.
    EXPECT_EQ(bridge->getProductAttestationAuthorityCert(std::vector<uint8_t>(20, 1), out).code(),
              errors::kCaCertificateNotFound);
    EXPECT_NE(dynamic_cast<RevocationCheckBridge*>(facade.impl().revocationDelegate()), nullptr);
  });
}

TEST_F(ControllerTest, AFailedControllerStepIsAnsweredOnceWithItsError) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    uint32_t status;
  };
  using matter::controller::DeviceControllerFactory;
  // The order matters. A later set-up skips a factory that is already initialised, so the factory
  // failure has to come before any set-up succeeds. The last entry injects nothing and shows that
  // the same config works after the two failures.
  const Case cases[] = {
      {"factory", [] { DeviceControllerFactory::getInstance().failNextInit(Error(errors::kNoMemory)); }, errors::kNoMemory},
      {"commissioner", [] { DeviceControllerFactory::getInstance().failNextSetupCommissioner(Error(errors::kInternal)); },
       errors::kInternal},
      {"none", [] {}, 0},
  };
  InitDeviceControllerConfig config;
  config.fabricId = 0x77;
  config.nodeId = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::platform::logging::LogCapture capture;
    onMatterThread(c.inject);
    // initController also checks that the callback ran exactly once, so a failing step that
    // answered twice would be caught here.
    EXPECT_EQ(initController(&config).first, c.status);
    if (c.status != 0) {
      const auto lines = capture.messages();
      // The failure's log line starts with the error text and " at ", followed by a source
      // position; only the ".cpp:" part is checked, not the file or line.
      const std::string text = matter::Error(c.status).text() + " at ";
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.starts_with(text) && l.find(".cpp:") != std::string::npos; }));
    }
  }
}

class CollectingCheckInListener : public ICDCheckInListener {
 public:
  // Runs on the Matter thread in the test below. The vector has no lock, so the test reads it only
  // after that work is done.
  void OnCheckInComplete(const CheckInInfo& info) override { peers.push_back(info.peerNodeId); }
  std::vector<uint64_t> peers;
};

TEST_F(ControllerTest, SetUpWiresCrashHandlersAccessControlAndCheckInsAndTeardownEndsThem) {
  struct sigaction segv {};
  // With no new action given, sigaction only reads the current one.
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &segv), 0);
  EXPECT_TRUE(segv.sa_flags & SA_SIGINFO) << "the crash handler is installed by the stack set-up";
  // Compares just these three flags; others may be set without failing the test.
  EXPECT_EQ(segv.sa_flags & (SA_SIGINFO | SA_RESTART | SA_NOCLDWAIT), SA_SIGINFO | SA_RESTART | SA_NOCLDWAIT);

  ShutdownAccessControl();  // whatever an earlier case in this process left
  CollectingCheckInListener listener;
  // Set before the controller comes up, so that the set-up can connect it to the check-in handler.
  facade.setICDCheckInListener(&listener);
  InitDeviceControllerConfig config;
  config.fabricId = 0x55;
  config.nodeId = 0x1122;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(initController(&config).first, 0u);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("AccessControl::Init\n"), std::string::npos);

  auto& accessControl = matter::access::GetAccessControl();
  const matter::access::RequestPath basicInformation{.cluster = 0x28, .endpoint = 0};
  const matter::access::RequestPath otaProvider{.cluster = 0x29, .endpoint = 0};
  matter::icd::ICDClientInfo device;
  device.peerNode = {0x77, 1};
  // The check-in below uses counter 11, one past this start value, so it counts as new.
  device.startICDCounter = 10;
  device.sharedKey.setLength(16);
  onMatterThread([&] {
    // Both requests use an empty subject. Viewing Basic Information is denied with 0xA5, access
    // denied, while operating the OTA provider cluster on endpoint 0 is allowed, so the permission
    // is tied to the cluster.
    EXPECT_EQ(accessControl.check({}, basicInformation, matter::access::Privilege::kView).code(), 0xA5u);
    EXPECT_TRUE(accessControl.check({}, otaProvider, matter::access::Privilege::kOperate).ok());
    ASSERT_TRUE(facade.impl().icdClientStorage().storeEntry(device).ok());
    EXPECT_TRUE(facade.impl().checkInHandler().onCheckInMessage(device.peerNode, 11).ok());
  });
  EXPECT_EQ(listener.peers, std::vector<uint64_t>{0x77});

  // The fixture's TearDown calls Shutdown again, so a second call has to be tolerated.
  facade.Shutdown();
  EXPECT_FALSE(accessControl.isInitialized());
  // The request that was allowed before teardown is now denied: without an initialised access
  // control nothing is granted.
  EXPECT_EQ(accessControl.check({}, otaProvider, matter::access::Privilege::kOperate).code(), 0xA5u);
  // 0x03 is the incorrect-state error. The listener's list must stay at one entry, so the refused
  // message was not forwarded.
  EXPECT_EQ(facade.impl().checkInHandler().onCheckInMessage(device.peerNode, 12).code(), 0x03u);
  EXPECT_EQ(listener.peers.size(), 1u);
}

// No controller is set up here; the stack from SetUp is enough to register handles. Teardown has
// to release them while the event loop still runs, since afterwards there is no Matter thread to
// do it on.
TEST_F(ControllerTest, TeardownReleasesLeftoverReadClientsOnTheMatterThread) {
  RecordingHandle first(1, 0), second(2, 9);
  onMatterThread([&] {
    ASSERT_TRUE(facade.impl().registerReadClient(1, &first).ok());
    ASSERT_TRUE(facade.impl().registerReadClient(2, &second).ok());
  });
  ::platform::logging::LogCapture capture;
  facade.Shutdown();
  EXPECT_FALSE(PlatformMgr().isEventLoopRunning());
  // Both handles are released exactly once, including the one with subscription id 9.
  EXPECT_EQ(first.releases, 1);
  EXPECT_EQ(second.releases, 1);
  EXPECT_TRUE(first.releasedOnMatterThread);
  EXPECT_TRUE(second.releasedOnMatterThread);
  const auto lines = capture.messages();
  // One warning for each leftover handle.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Warning: ReadClient was not properly destroyed before teardown"), 2);
  EXPECT_EQ(facade.impl().readClients().size(), 0u);
  EXPECT_FALSE(facade.impl().commissioner().isInitialized());
}

// Covers the table's rules and the three scopes of destroyReadClients, whose arguments are node id
// and client id: one client, one node's subscriptions, or everything when both are 0.
TEST_F(ControllerTest, ReadClientTableAndDestroyReadClients) {
  EXPECT_EQ(initController(nullptr).first, 0u);
  RecordingHandle read(5, 0), subscription(6, 33), other(7, 0);
  onMatterThread([&] {
    auto& impl = facade.impl();
    EXPECT_EQ(impl.registerReadClient(1, nullptr).code(), errors::kInvalidArgument);
    ASSERT_TRUE(impl.registerReadClient(1, &read).ok());
    // Id 1 is taken, so `other` is refused. It is neither stored nor released, which the count of
    // 0 further down confirms.
    EXPECT_EQ(impl.registerReadClient(1, &other).code(), errors::kDuplicateEntry);
    ASSERT_TRUE(impl.registerReadClient(2, &subscription).ok());
    // An unknown client id changes nothing: both entries stay.
    EXPECT_EQ(impl.destroyReadClients(0, 99).code(), errors::kNotFound);
    EXPECT_EQ(impl.readClients().size(), 2u);

    // A plain read is released and removed; a subscription is ended by the engine.
    EXPECT_TRUE(impl.destroyReadClients(0, 1).ok());
    EXPECT_EQ(read.releases, 1);
    EXPECT_EQ(other.releases, 0);
    EXPECT_EQ(impl.readClients().size(), 1u);

    auto* engine = matter::controller::DeviceControllerFactory::getInstance().interactionModelEngine();
    // Stands in as the owner of every subscription below and counts how many the engine ends.
    struct Owner : matter::app::SubscriptionOwner {
      int ended = 0;
      void onSubscriptionShutdown(matter::app::SubscriptionId) override { ended++; }
    } owner;
    const auto fabric = impl.commissioner().getFabricIndex();
    // Node 6 with id 33 matches the handle registered as client 2. Nodes 8 and 9 have no table
    // entry, so ending their subscriptions has to go through the engine alone.
    engine->registerSubscription({6, fabric}, 33, &owner);
    engine->registerSubscription({8, fabric}, 1, &owner);
    engine->registerSubscription({8, fabric}, 2, &owner);
    engine->registerSubscription({9, fabric}, 3, &owner);
    EXPECT_TRUE(impl.destroyReadClients(0, 2).ok());
    // The running count goes 1 for client 2, then 3 after node 8's two subscriptions, then 4 when
    // everything left, node 9's, is ended.
    EXPECT_EQ(owner.ended, 1);
    ::platform::logging::LogCapture capture;
    EXPECT_TRUE(impl.destroyReadClients(8, 0).ok());
    EXPECT_EQ(owner.ended, 3);
    EXPECT_TRUE(capture.contains("[N: 0000000000000008] Destroying all read clients"));
    EXPECT_TRUE(impl.destroyReadClients(0, 0).ok());
    EXPECT_EQ(owner.ended, 4);
    EXPECT_TRUE(capture.contains("Destroying all Read Clients"));
    // Ending a subscription leaves its table entry, so client 2 can still be removed here once;
    // the second attempt finds nothing.
    EXPECT_EQ(impl.removeReadClient(2, false).code(), 0u);
    EXPECT_EQ(impl.removeReadClient(2, false).code(), errors::kNotFound);
  });
}

}  // namespace
}  // namespace unified
