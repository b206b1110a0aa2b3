/*
 * Sets up commissioners from certificates made on the spot and checks what they take from them,
 * which faulty credentials are refused, and how requests for a connected device are answered. The
 * process-wide factory is initialised once and keeps pointers to the static stores, while each
 * test gets its own fabric, credentials delegate and commissioner. Setup must succeed before a
 * device is asked for. No network is involved: a recording establisher notes which nodes were
 * asked for, and the test itself reports the outcome of each session.
 */
#include <gtest/gtest.h>

#include "platform/matter/controller/DeviceControllerFactory.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/storage/ExamplePersistentStorage.h"

namespace matter::controller {
namespace {

// A fabric: root key and RCAC, and a controller NOC for `operational`.
struct TestFabric {
  // The root key only signs. The operational key is the one the NOC certifies, so it is also the
  // one handed to the commissioner.
  crypto::P256Keypair root, operational;
  std::vector<uint8_t> rcac, noc;
  TestFabric() {
    root.initialize();
    operational.initialize();
    crypto::CertificateRequest r;
    r.serialNumber = {1};
    r.validityEnd = 1000;
    r.subject.rcacId = 1;
    crypto::newRootCertificate(r, root, rcac);
    // Clears the root's subject before the fabric and node ids go in. Otherwise the NOC's subject
    // would still carry the rcacId.
    r.subject = {};
    r.subject.fabricId = 0x55;
    r.subject.nodeId = 0x1122;
    crypto::newNodeOperationalCertificate(r, operational.pubkey(), rcac, root, noc);
  }
};

// The tests hand over finished certificates, so issuing is never expected here. A path that did
// try to issue would get kNotImplemented instead of a usable chain.
class NoCredentials : public OperationalCredentialsDelegate {
  Error generateNOCChain(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                         std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                         Callback<OnNOCChainGeneration>*) override {
    return Error(errors::kNotImplemented);
  }
  void setNodeIdForNextNOCRequest(NodeId) override {}
  void setFabricIdForNextNOCRequest(uint64_t) override {}
  Error obtainCsrNonce(std::span<uint8_t>) override { return Error(errors::kNotImplemented); }
};

class CommissionerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& factory = DeviceControllerFactory::getInstance();
    // The factory outlives each fixture object, so only the first test to run initialises it, and
    // later ones reuse that state.
    if (!factory.isInitialized()) {
      FactoryInitParams p;
      p.fabricIndependentStorage = &storage;  // bound, never opened: the commissioner does not store
      p.groupDataProvider = &groups;
      p.sessionKeystore = &keystore;
      p.operationalKeystore = &opKeystore;
      p.opCertStore = &certStore;
      p.dataModelProvider = app::codegenDataModelProvider(nullptr);
      ASSERT_TRUE(factory.init(p).ok());
    }
  }
  // Builds a set of parameters that belong together. The key pair and delegate are passed as
  // pointers into this fixture, so the result must not be used after the fixture is gone.
  SetupParams params() {
    SetupParams p;
    p.operationalCredentialsDelegate = &credentials;
    p.operationalKeypair = &fabric.operational;
    p.controllerRCAC = fabric.rcac;
    p.controllerNOC = fabric.noc;
    return p;
  }
  // These are static because the factory holds their addresses beyond a single test. As plain
  // members they would leave it with dangling pointers after the first one.
  static inline ExamplePersistentStorage storage;
  static inline credentials::GroupDataProvider groups;
  static inline credentials::SessionKeystore keystore;
  static inline credentials::PersistentStorageOperationalKeystore opKeystore;
  static inline credentials::PersistentStorageOpCertStore certStore;
  NoCredentials credentials;
  TestFabric fabric;
  // Declared last and so destroyed first, while the credentials and key pair it was set up with
  // still exist.
  DeviceCommissioner commissioner;
};

TEST_F(CommissionerTest, JoinsTheFabricOfItsCredentials) {
  ASSERT_TRUE(DeviceControllerFactory::getInstance().setupCommissioner(params(), commissioner).ok());
  uint64_t expected = 0;
  // The root key is new on each run, so the expected id has to be computed from it and cannot be a
  // constant.
  ASSERT_TRUE(crypto::generateCompressedFabricId(fabric.root.pubkey(), 0x55, expected).ok());
  EXPECT_EQ(commissioner.getFabricIndex(), 1);
  EXPECT_EQ(commissioner.getFabricId(), 0x55u);
  EXPECT_EQ(commissioner.getNodeId(), 0x1122u);
  EXPECT_EQ(commissioner.getCompressedFabricId(), expected);
}

TEST_F(CommissionerTest, RefusesCredentialsThatDoNotHoldTogether) {
  TestFabric stranger;
  struct Case {
    const char* what;
    std::function<void(SetupParams&)> spoil;
    uint32_t code;
  };
  // Each case breaks one link. In the first, the stranger's NOC matches neither the root nor the
  // key pair, so its code also shows that the chain is judged before the key.
  const Case cases[] = {
      {"NOC from another root", [&](SetupParams& p) { p.controllerNOC = stranger.noc; }, errors::kCertificateNotTrusted},
      {"key pair not in the NOC", [&](SetupParams& p) { p.operationalKeypair = &stranger.operational; },
       errors::kInvalidArgument},
      {"RCAC without NOC", [](SetupParams& p) { p.controllerNOC = {}; }, errors::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh parameters for each case, so that one case's damage does not carry over to the next.
    SetupParams p = params();
    c.spoil(p);
    EXPECT_EQ(DeviceControllerFactory::getInstance().setupCommissioner(p, commissioner).code(), c.code);
  }
}

struct Notifications {
  int connected = 0;
  int failed = 0;
  Error lastError;
};
void onConnected(void* context, messaging::ExchangeManager&, const SessionHandle&) {
  static_cast<Notifications*>(context)->connected++;
}
void onFailed(void* context, const ScopedNodeId&, Error error) {
  auto* n = static_cast<Notifications*>(context);
  n->failed++;
  n->lastError = error;
}

// Starts nothing and only records the node. A request therefore stays pending until the test calls
// onSessionEstablished or onSessionEstablishmentFailed.
class RecordingEstablisher : public SessionEstablisher {
 public:
  void establishSession(DeviceCommissioner&, const ScopedNodeId& peer) override { asked.push_back(peer.nodeId); }
  std::vector<NodeId> asked;
};

TEST_F(CommissionerTest, DeliversConnectionsOnceAndNeverToCancelledRequests) {
  ASSERT_TRUE(DeviceControllerFactory::getInstance().setupCommissioner(params(), commissioner).ok());
  Notifications first, second, cancelled;
  Callback<OnDeviceConnected> c1(onConnected, &first), c2(onConnected, &second), c3(onConnected, &cancelled);
  Callback<OnDeviceConnectionFailure> f1(onFailed, &first), f2(onFailed, &second), f3(onFailed, &cancelled);

  // With no establisher set, the request is refused through the return value alone. The later
  // check that first.failed is 1 would see 2 if f1 had been called here as well.
  EXPECT_EQ(commissioner.getConnectedDevice(7, &c1, &f1).code(), errors::kAddressNotFound);
  RecordingEstablisher establisher;
  commissioner.setSessionEstablisher(&establisher);
  ASSERT_TRUE(commissioner.getConnectedDevice(7, &c1, &f1).ok());
  // A second request for node 7 while the first is pending joins the same attempt, which is why
  // the establisher is asked for 7 only once.
  ASSERT_TRUE(commissioner.getConnectedDevice(7, &c3, &f3).ok());
  // Both halves are cancelled before the session comes up, so neither outcome can reach this
  // requester.
  c3.cancel();
  f3.cancel();
  commissioner.onSessionEstablished(7);
  EXPECT_EQ(establisher.asked, std::vector<NodeId>{7});
  EXPECT_EQ(first.connected, 1);
  EXPECT_EQ(cancelled.connected + cancelled.failed, 0);

  // With the session up, the next request is answered before the call returns.
  ASSERT_TRUE(commissioner.getConnectedDevice(7, &c2, &f2).ok());
  EXPECT_EQ(second.connected, 1);

  // Node 8 has no session yet, so this request waits again. c1 and f1 can be reused because their
  // earlier request has been answered.
  ASSERT_TRUE(commissioner.getConnectedDevice(8, &c1, &f1).ok());
  commissioner.onSessionEstablishmentFailed(8, Error(errors::kTimeout));
  EXPECT_EQ(first.failed, 1);
  EXPECT_EQ(first.lastError.code(), errors::kTimeout);
  commissioner.onSessionEstablished(8);  // nothing waits any more
  EXPECT_EQ(first.connected, 1);
}

}  // namespace
}  // namespace matter::controller
