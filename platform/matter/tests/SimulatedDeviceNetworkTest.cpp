/*
 * Checks a simulated Matter network whose devices are described by a JSON fixture: what it loads
 * or refuses, how a device answers interactions, how subscriptions are cancelled, and how peer
 * addresses are printed. Tests start operations on the Matter event loop, and await() carries the
 * completion's arguments back to the test thread. Operations address the lamp by node id and
 * fabric, so a test first gives it a fabric through commissionLamp(). The lamp's journal of what
 * reached it is compared as text.
 */
#include <gtest/gtest.h>

#include <future>
#include <type_traits>

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"
#include "platform/matter/system/PlatformManager.h"

namespace matter::network {
namespace {

using system::PlatformMgr;

class SimulatedNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PlatformMgr().initChipStack().ok());
    ASSERT_TRUE(PlatformMgr().startEventLoopTask().ok());
  }
  void TearDown() override { PlatformMgr().stopEventLoopTask(); }

  // Loads the fixture into `network` with its lamp commissioned as node 5 of fabric 1.
  static void commissionLamp(SimulatedDeviceNetwork& network) {
    // A fatal assertion leaves only the function it is in, so callers wrap this helper in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(network.loadFixtureFile(NORVO_SIM_FIXTURE).ok());
    SimulatedDevice::Fabric fabric;
    fabric.nodeId = 5;
    fabric.committed = true;
    network.device("lamp")->fabrics.push_back(fabric);
  }

  // Runs `start(done)` on the Matter thread and waits for the completion it was given.
  template <typename... Results>
  std::tuple<Error, Results...> await(const std::type_identity_t<std::function<void(Completion<Results...>)>>& start) {
    // The caller names Results explicitly; type_identity_t keeps them from being deduced, which
    // would fail for a lambda argument.
    std::promise<std::tuple<Error, Results...>> answer;
    // inside stays true while start() runs, so a completion called from within start() copies true
    // and one from a later task copies false. The promise orders the write of answeredInside
    // before the read below.
    bool inside = true;
    bool answeredInside = false;
    PlatformMgr().runOnEventLoopAndWait([&] {
      start([&](Error e, Results... r) {
        answeredInside = inside;
        answer.set_value({e, r...});
      });
      inside = false;
    });
    // Blocks until the completion has run, which also keeps the captured locals alive for it. A
    // completion that never came would hang the test here.
    auto result = answer.get_future().get();
    EXPECT_FALSE(answeredInside) << "completions come from a posted task";
    return result;
  }
};

// The process's network comes from the fixture named by NORVO_MATTER_SIM_DEVICES (set by ctest).
TEST_F(SimulatedNetworkTest, TheProcessNetworkHoldsTheFixtureDevices) {
  // deviceNetwork() returns the interface, and the pointer form of the cast gives null instead of
  // throwing when another implementation is behind it.
  auto* simulated = dynamic_cast<SimulatedDeviceNetwork*>(&deviceNetwork());
  ASSERT_NE(simulated, nullptr);
  ASSERT_EQ(simulated->devices().size(), 2u);
  const SimulatedDevice* sensor = simulated->device("sensor");
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->transport, SimulatedDevice::Transport::kThread);
  EXPECT_TRUE(sensor->icd.isLit);
  EXPECT_EQ(simulated->device("lamp")->commands.size(), 1u);
}

TEST_F(SimulatedNetworkTest, MalformedFixturesAreRefusedAndTheDevicesStay) {
  SimulatedDeviceNetwork network;
  ASSERT_TRUE(network.loadFixtureFile(NORVO_SIM_FIXTURE).ok());
  // Besides broken structure, the rows hold values out of range: discriminator 4096 needs 13 bits
  // where Matter has 12, vendor id 70000 exceeds 65535, and "abc" and "1g" are not whole hex
  // bytes.
  const char* bad[] = {
      "not json",
      R"({"things": []})",
      R"({"devices": [{"name": "x"}]})",
      R"({"devices": [{"name": "x", "setupPin": 1, "discriminator": 1, "vendorId": 1, "productId": 1, "transport": "radio"}]})",
      R"({"devices": [{"name": "x", "setupPin": 1, "discriminator": 1, "vendorId": 1, "productId": 1, "transport": "ble",
          "attributes": [{"endpoint": 0, "cluster": 0, "attribute": 0, "tlv": "abc"}]}]})",
      R"({"devices": [{"name": "x", "setupPin": 1, "discriminator": 1, "vendorId": 1, "productId": 1, "transport": "ble",
          "attestation": {"dac": "", "pai": "", "dacKey": "00"}}]})",
      R"({"devices": [{"name": "x", "setupPin": -4, "discriminator": 1, "vendorId": 1, "productId": 1, "transport": "ble"}]})",
      R"({"devices": [{"name": "x", "setupPin": 1, "discriminator": 4096, "vendorId": 1, "productId": 1, "transport": "ble"}]})",
      R"({"devices": [{"name": "x", "setupPin": 1, "discriminator": 1, "vendorId": 70000, "productId": 1, "transport": "ble"}]})",
      R"({"devices": [{"name": "x", "setupPin": 1, "discriminator": 1, "vendorId": 1, "productId": 1, "transport": "ble",
          "commands": [{"endpoint": 0, "cluster": 0, "command": 0, "response": "1g"}]}]})",
      R"({"devices": [{"name": "x", "setupPin": 1, "discriminator": 1, "vendorId": 1, "productId": 1, "transport": "ble",
          "commands": [{"endpoint": 1, "cluster": 6, "command": 2, "switches": "sideways"}]}]})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The texts go to the parser with a vector of their own, so network is not involved until the
    // missing file below, whose failure must leave its two devices in place.
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    EXPECT_EQ(loadSimulatedDevices(text, devices).code(), errors::kInvalidArgument);
  }
  EXPECT_EQ(network.loadFixtureFile("/nonexistent/fixture.json").code(), errors::kOpenFileFailed);
  EXPECT_EQ(network.devices().size(), 2u);
}

class RecordingIncoming final : public IncomingInteractionHandler {
 public:
  void onInvoke(const ScopedNodeId& peer, const CommandPath& path, const Bytes&,
                std::function<void(const InvokeAnswer&)> respond) override {
    seen = std::to_string(peer.nodeId) + " " + std::to_string(path.cluster) + "/" + std::to_string(path.command);
    // Answers at once with a default InvokeAnswer, which the device later journals as an
    // undecodable QueryImageResponse.
    respond({});
  }
  void onBdxMessage(const ScopedNodeId&, uint8_t, const Bytes&, std::function<void(uint8_t, const Bytes&)>) override {}
  std::string seen;
};

TEST_F(SimulatedNetworkTest, ACommissionedDeviceAnswersInteractionsFromItsFixture) {
  SimulatedDeviceNetwork network;
  ASSERT_NO_FATAL_FAILURE(commissionLamp(network));
  const ScopedNodeId lamp{5, 1};

  auto [invoked, status, response] = await<uint32_t, Bytes>([&](auto done) { network.invoke(lamp, {1, 6, 1}, {}, std::nullopt, done); });
  EXPECT_TRUE(invoked.ok());
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(response, (Bytes{0x15, 0x18}));
  // The device's refusal travels in the status, and the invoke is journalled all the same.
  auto [unknown, unknownStatus, none] = await<uint32_t, Bytes>([&](auto done) { network.invoke(lamp, {1, 6, 9}, {}, std::nullopt, done); });
  EXPECT_EQ(unknownStatus, 0x81u);

  auto [written, writeStatus] = await<uint32_t>([&](auto done) { network.writeAttribute(lamp, {1, 6, 0}, {0x09}, done); });
  EXPECT_EQ(writeStatus, 0u);
  // One read covers both paths. The second fails with its own status while the first still
  // delivers the value just written, and the journal gets a single Read entry.
  auto [read, reports] = await<std::vector<AttributeReport>>(
      [&](auto done) { network.readAttributes(lamp, {{1, 6, 0}, {1, 6, 7}}, done); });
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].tlv, Bytes{0x09}) << "the written value";
  EXPECT_EQ(reports[1].status, 0x86u);
  auto [events, list] = await<std::vector<EventReport>>([&](auto done) { network.readEvents(lamp, 4, done); });
  EXPECT_TRUE(list.empty()) << "event 3 is older than asked";

  // Node 6 was never set up, so the failure arrives as an Error instead of a device status and
  // leaves no entry in the lamp's journal.
  auto [unreachable] = await<>([&](auto done) { network.removeFabric({6, 1}, done); });
  EXPECT_EQ(unreachable.code(), errors::kAddressNotFound);

  RecordingIncoming incoming;
  PlatformMgr().runOnEventLoopAndWait([&] {
    network.setIncomingInteractionHandler(&incoming);
    EXPECT_TRUE(network.triggerOtaQuery("lamp").ok());
    EXPECT_FALSE(network.triggerOtaQuery("sensor").ok()) << "no OTA requestor";
  });
  EXPECT_EQ(incoming.seen, "5 41/0");
  PlatformMgr().runOnEventLoopAndWait([] {});  // the device takes the answer from a posted task
  std::string journal;
  for (const auto& entry : network.device("lamp")->journal) journal += entry + "|";
  EXPECT_EQ(journal, "Invoke 1/6/1|Invoke 1/6/9|Write 1/6/0|Read|ReadEvents|QueryImage|QueryImageResponse undecodable|");
}

// An observer that goes away while its subscribe is under way (it has no id to cancel yet).
TEST_F(SimulatedNetworkTest, AnObserverForgottenDuringItsSubscribeIsCalledNoMore) {
  struct CountingObserver : SubscriptionObserver {
    void onSubscriptionReport(app::SubscriptionId, const std::vector<AttributeReport>&,
                              const std::vector<EventReport>&) override {
      ++reports;
    }
    int reports = 0;
  } observer;
  SimulatedDeviceNetwork network;
  ASSERT_NO_FATAL_FAILURE(commissionLamp(network));
  SubscribeRequest request;
  request.attributePaths.push_back({1, 6, 0});
  bool completed = false;
  PlatformMgr().runOnEventLoopAndWait([&] {
    // Subscribe and cancel share one task, so nothing the subscribe posts to the loop can run
    // between them. Split into two tasks, the subscription might already have an id.
    network.subscribe({5, 1}, request, &observer, [&](Error, app::SubscriptionId, uint16_t) { completed = true; });
    network.cancelSubscriptionsOf(&observer);
  });
  // Changes the very attribute the request names, which would cause a report if the subscription
  // were still alive.
  PlatformMgr().runOnEventLoopAndWait([&] { ASSERT_TRUE(network.setAttribute("lamp", {1, 6, 0}, {0x09}).ok()); });
  PlatformMgr().runOnEventLoopAndWait([] {});  // what was posted before has run
  EXPECT_EQ(observer.reports, 0);
  EXPECT_FALSE(completed) << "a cancelled operation is not completed";
  EXPECT_EQ(network.subscriptionCount(), 0u);
}

TEST(PeerAddressText, NamesTheTransportTheAddressItsInterfaceAndPort) {
  // The defaults let a row give just the parts its transport prints, such as 42 for NFC.
  auto address = [](TransportType transport, std::string ip = "", uint16_t port = 0, std::string interface = "",
                    uint16_t shortId = 0) {
    PeerAddress a;
    a.transport = transport;
    a.ip = std::move(ip);
    a.port = port;
    a.interface = std::move(interface);
    a.discriminator = shortId;
    return a;
  };
  struct Case {
    PeerAddress address;
    const char* text;
  };
  // The brackets keep an IPv6 address's colons apart from the port's. The last row casts 9 into
  // the enum to reach the fallback text, which differs from that of kUndefined.
  const Case cases[] = {
      {address(TransportType::kUdp, "fe80::1", 5540, "eth0"), "UDP:[fe80::1%eth0]:5540"},  // IPv6 in brackets
      {address(TransportType::kUdp, "10.0.0.5", 5540), "UDP:10.0.0.5:5540"},               // IPv4 without
      {address(TransportType::kTcp, "10.0.0.5", 5541, "lo"), "TCP:10.0.0.5%lo:5541"},
      {address(TransportType::kTcp, "fd00::5", 80), "TCP:[fd00::5]:80"},
      {address(TransportType::kBle), "BLE"},
      {address(TransportType::kWiFiPaf), "Wi-Fi PAF"},
      {address(TransportType::kNfc, "", 0, "", 42), "NFC:42"},
      {address(TransportType::kUndefined), "UNDEFINED"},
      {address(static_cast<TransportType>(9)), "ERROR"},
  };
  for (const Case& c : cases) EXPECT_EQ(peerAddressText(c.address), c.text);
  // The longest form still fits its 75 characters.
  const PeerAddress longest =
      address(TransportType::kUdp, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 65535, "interface-name1");
  // The parts add up to 73 characters: 5 for "UDP:[", 45 for the address, 16 for the percent sign
  // and a 15-character interface name, and 7 for "]:65535". Comparing the whole text shows that
  // nothing is cut off.
  EXPECT_EQ(peerAddressText(longest), "UDP:[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255%interface-name1]:65535");
}

}  // namespace
}  // namespace matter::network
