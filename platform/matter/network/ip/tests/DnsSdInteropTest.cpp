// Commissionable discovery of a matter.js light through the embedded mDNS stack, in the test's
// namespace: the long-discriminator subtype finds it with its TXT record and port. And our own
// publishing, in a namespace of the test's making: a record resolves with its port and TXT until
// it is withdrawn, and the controller's operational record follows its identity and its life.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/ip/DnsSd.h"
#include "platform/matter/network/ip/IpDeviceNetwork.h"
#include "platform/matter/network/ip/testing/MatterPeer.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/testing/RequireRoot.h"

namespace matter::ip {
namespace {

// The first instance a browse of `type` reports within `timeout`.
std::optional<DnsSdService> browseOne(DnsSd& dnsSd, const std::string& type, std::chrono::milliseconds timeout) {
  // The callback refers to these locals, so the browse must be stopped before the function
  // returns.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<DnsSdService> found;
  const uint64_t id = dnsSd.browse(type, [&](const DnsSdService& service) {
    std::lock_guard lock(mutex);
    // Later reports do not overwrite the first, so the result stays the same however many
    // instances answer.
    if (!found) found = service;
    changed.notify_all();
  });
  // An id of 0 means that the browse did not start, so there is nothing to wait for or to stop.
  if (id == 0) return std::nullopt;
  {
    // The lock ends with this block, before stopBrowsing(). A callback still running needs the
    // mutex to finish, and stopping while holding it could block both.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return found.has_value(); });
  }
  dnsSd.stopBrowsing(id);  // no callback runs after this
  return found;
}

TEST(DnsSdInteropTest, TheLongDiscriminatorSubtypeFindsTheCommissionableLight) {
  NORVO_REQUIRE_ROOT();
  testing::MatterPeer peer;
  // A socket belongs to the network namespace of the thread that creates it, so the stack has to
  // be made inside the peer's namespace to hear the light on its loopback.
  auto dnsSd = peer.network().runInside([] { return std::make_unique<DnsSd>(std::vector<std::string>{"lo"}); });
  // Not const because the TXT checks use operator[]. A missing key then reads as an empty string
  // and fails its comparison.
  auto found = browseOne(*dnsSd, "_L3840._sub._matterc._udp", std::chrono::seconds(10));
  ASSERT_TRUE(found) << peer.output();
  EXPECT_EQ(5540, found->port);
  EXPECT_EQ("3840", found->txt["D"]);
  EXPECT_EQ("1", found->txt["CM"]);
  EXPECT_EQ("65521+32768", found->txt["VP"]);
  ASSERT_FALSE(found->addresses.empty());

  // Browsing went through the subtype; resolving names the instance under the plain service type.
  const auto resolved = dnsSd->resolve(found->instance, "_matterc._udp", std::chrono::seconds(5));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(found->instance, resolved->instance);
}

// A namespace with only loopback, multicast on, and mDNS stacks made in it.
class OwnNamespace {
 public:
  OwnNamespace() : namespace_(platform::posix::NetworkNamespace::uniqueName("nvdns")) {
    // Linux does not set the multicast flag on loopback by default, and mDNS works by multicast.
    namespace_.ip({"link", "set", "lo", "multicast", "on"});
  }
  // Each call makes a separate stack. Tests declare the OwnNamespace first, so the stacks they
  // keep in locals are destroyed before it.
  std::unique_ptr<DnsSd> stack() const {
    return namespace_.runInside([] { return std::make_unique<DnsSd>(std::vector<std::string>{"lo"}); });
  }
  const platform::posix::NetworkNamespace& network() const { return namespace_; }

 private:
  platform::posix::NetworkNamespace namespace_;
};

// An upper bound for a record that should be there. Absence has a shorter limit of its own, since
// it can only be shown by letting time pass.
constexpr auto kFound = std::chrono::seconds(5);
constexpr auto kAbsent = std::chrono::milliseconds(1500);  // a stack answers within ~0.1 s

TEST(DnsSdInteropTest, APublishedRecordResolvesWithItsPortAndTxtUntilWithdrawn) {
  NORVO_REQUIRE_ROOT();
  OwnNamespace own;
  auto publisher = own.stack();
  // A second stack, so that the record has to travel over loopback and is not simply read back
  // from its publisher.
  auto resolver = own.stack();
  // In order: instance, type, subtypes, port, TXT. The subtype is given bare here and browsed
  // below as a name ending in ._sub._matter._tcp.
  const DnsSdRecord record{"2906C908D115D362-0000000000001111", "_matter._tcp", {"_I2906C908D115D362"}, 5599,
                           {{"SII", "300"}, {"SAT", "4000"}, {"T", "0"}}};
  const uint64_t id = publisher->publish(record);
  ASSERT_NE(0u, id);
  // publish() reports a refusal as id 0, which is why the valid record's id is checked against 0
  // first.
  EXPECT_EQ(0u, publisher->publish({"", "_matter._tcp", {}, 5599, {}})) << "an empty instance name";
  EXPECT_EQ(0u, publisher->publish({"x", "matter", {}, 5599, {}})) << "a malformed type";

  const auto resolved = resolver->resolve(record.instance, "_matter._tcp", kFound);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(5599, resolved->port);
  EXPECT_EQ(record.txt, resolved->txt);
  EXPECT_FALSE(resolved->addresses.empty()) << "the host name's addresses are announced";
  EXPECT_EQ(22u, resolved->host.size()) << resolved->host << ": a host name of its own";

  const auto browsed = browseOne(*resolver, "_I2906C908D115D362._sub._matter._tcp", kFound);
  ASSERT_TRUE(browsed) << "found by its subtype";
  EXPECT_EQ(record.instance, browsed->instance);

  publisher->withdraw(id);
  // Asked through a new stack, because the resolver above has already learned the record and might
  // answer from memory.
  EXPECT_FALSE(own.stack()->resolve(record.instance, "_matter._tcp", kAbsent)) << "withdrawn";
}

TEST(DnsSdInteropTest, ARecordPublishedBeforeTheInterfaceIsUpIsAnnouncedOnceItIs) {
  NORVO_REQUIRE_ROOT();
  OwnNamespace own;
  // Taken down before either stack exists, so both of them start without a usable interface and
  // have to pick it up later.
  own.network().ip({"link", "set", "lo", "down"});
  auto publisher = own.stack();
  auto resolver = own.stack();
  const DnsSdRecord record{"0000000000000001-0000000000000002", "_matter._tcp", {}, 5598, {{"T", "0"}}};
  // Publishing must be accepted even though nothing can be sent yet.
  ASSERT_NE(0u, publisher->publish(record));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  own.network().ip({"link", "set", "lo", "up"});
  // Longer than kFound, since the stacks must first notice that the interface has come up.
  const auto resolved = resolver->resolve(record.instance, "_matter._tcp", std::chrono::seconds(10));
  ASSERT_TRUE(resolved) << "never announced";
  EXPECT_EQ(5598, resolved->port);
}

TEST(DnsSdInteropTest, TheControllersOperationalRecordLeadsToItsCaseResponderFollowsItsIdentityAndGoesWithIt) {
  NORVO_REQUIRE_ROOT();
  OwnNamespace own;
  auto network = own.network().runInside([] { return std::make_unique<IpDeviceNetwork>(std::vector<std::string>{"lo"}); });
  // Matter certificates count seconds from their own epoch, so the Unix time is shifted by the
  // offset. Validity runs from an hour ago (3600) to a day ahead (86400).
  const auto now = static_cast<uint32_t>(std::time(nullptr) - crypto::kMatterEpochOffsetSeconds);
  crypto::CertificateRequest request{{0x01}, now - 3600, now + 86400, {}};
  crypto::P256Keypair root, controller;
  ASSERT_TRUE(root.initialize().ok() && controller.initialize().ok());
  network::OperationalIdentity identity;
  identity.fabricId = 0xFAB1;
  identity.ipk.assign(16, 0x5A);
  request.subject.rcacId = 1;
  ASSERT_TRUE(crypto::newRootCertificate(request, root, identity.rcac).ok());
  uint64_t compressedFabricId = 0;
  // Derived from the root's public key and the fabric id, both of which stay the same throughout,
  // so only the second half of the instance name changes with the node.
  ASSERT_TRUE(crypto::generateCompressedFabricId(root.pubkey(), identity.fabricId, compressedFabricId).ok());
  // Issues a certificate for `nodeId`, hands the identity to the network and returns the instance
  // name it should publish: 0x1111 gives the compressed fabric id, a dash and 0000000000001111.
  const auto setNode = [&](uint64_t nodeId) {
    // Drops the root's rcacId, which does not belong in a node's certificate.
    request.subject = {};
    request.subject.fabricId = identity.fabricId;
    request.subject.nodeId = identity.nodeId = nodeId;
    EXPECT_TRUE(crypto::newNodeOperationalCertificate(request, controller.pubkey(), identity.rcac, root, identity.noc).ok());
    EXPECT_TRUE(network->setOperationalIdentity(identity, controller).ok());
    // The name takes 16 + 1 + 16 characters and a terminator, 34 bytes in all.
    char instance[40];
    std::snprintf(instance, sizeof instance, "%016llX-%016llX", static_cast<unsigned long long>(compressedFabricId),
                  static_cast<unsigned long long>(nodeId));
    return std::string(instance);
  };

  const std::string first = setNode(0x1111);
  auto resolver = own.stack();
  const auto resolved = resolver->resolve(first, "_matter._tcp", kFound);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(network->localPort(), resolved->port);
  const std::map<std::string, std::string> txt{{"SII", "300"}, {"SAI", "300"}, {"SAT", "4000"}, {"T", "0"}};
  EXPECT_EQ(txt, resolved->txt);

  // A node of the fabric reaches the controller where the record says, over CASE.
  crypto::P256Keypair deviceKey;
  ASSERT_TRUE(deviceKey.initialize().ok());
  // The fabric id is still in the request from setNode, so only the node changes. The subject then
  // names 0x3333, as device.nodeId must.
  request.subject.nodeId = 0x3333;
  Bytes deviceNoc;
  ASSERT_TRUE(crypto::newNodeOperationalCertificate(request, deviceKey.pubkey(), identity.rcac, root, deviceNoc).ok());
  FabricCredentials device;
  ASSERT_TRUE(crypto::convertX509ToMatterTlv(identity.rcac, device.rcac).ok());
  ASSERT_TRUE(crypto::convertX509ToMatterTlv(deviceNoc, device.noc).ok());
  device.nocKey = &deviceKey;
  // CASE needs the same key on both sides, so the device takes the controller's.
  device.epochKey = identity.ipk;
  device.fabricId = identity.fabricId;
  device.nodeId = 0x3333;
  auto deviceManager = own.network().runInside([] { return std::make_unique<ExchangeManager>(); });
  // Address, port and interface all come from the resolved record, so a session that is
  // established proves that the record leads to the controller.
  const auto controllerAddress = IpEndpoint::parse(resolved->addresses.front(), resolved->port, resolved->interface);
  ASSERT_TRUE(controllerAddress) << resolved->addresses.front();
  SessionHandle session = 0;
  // Must come before the identity is set again below, because it asks for node 0x1111.
  const Error established = establishCase(*deviceManager, *controllerAddress, 0x1111, device, session);
  EXPECT_TRUE(established.ok()) << established.text();

  const std::string second = setNode(0x2222);
  EXPECT_TRUE(resolver->resolve(second, "_matter._tcp", kFound)) << "the record of the identity set again";
  EXPECT_FALSE(own.stack()->resolve(first, "_matter._tcp", kAbsent)) << "the record it replaced";
  // Destroys the network while the namespace lives on, so the record can only vanish by being
  // withdrawn.
  network.reset();
  EXPECT_FALSE(own.stack()->resolve(second, "_matter._tcp", kAbsent)) << "withdrawn with the network";
}

}  // namespace
}  // namespace matter::ip
