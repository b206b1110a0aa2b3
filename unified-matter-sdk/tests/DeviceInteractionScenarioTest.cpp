// Commands, writes, reads, subscriptions and address queries through the adapter against the
// simulated device network. The devices already hold the controller's fabric (as a paired device
// does), so every request starts by establishing an operational session.

#include <gtest/gtest.h>

#include <future>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"
#include "platform/matter/system/Clock.h"
#include "platform/matter/testing/DeviceAttestationMaterial.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"

namespace unified {
namespace {

using matter::network::Bytes;
using matter::network::SimulatedDevice;
using matter::network::SimulatedDeviceNetwork;
using matter::system::PlatformMgr;
using namespace std::chrono_literals;
using testing::onMatterThread;

constexpr uint64_t kFabricId = 0x1234;
// useDevices gives its first device this node id and counts up from there.
constexpr uint64_t kLampNode = 10;
constexpr uint64_t kTimeout = matter::errors::kTimeout;

std::string hex(const Bytes& bytes) { return matter::testing::hexText(bytes); }

// What one read client's listener saw, one event per entry.
class RecordingListener final : public ReadClientListener {
 public:
  void OnRequestSent(uint64_t, uint32_t id) override { add("sent " + std::to_string(id)); }
  void OnSubscriptionStillActive(uint64_t) override { add("alive"); }
  void OnEventData(uint64_t, const EventReport& r) override {
    add("event " + std::to_string(r.eventId) + " #" + std::to_string(r.eventNumber) + " " + hex(r.data));
  }
  void OnAttributeData(uint64_t, const PathData& r) override {
    add("attribute " + std::to_string(r.endpoint) + "/" + std::to_string(r.cluster) + "/" + std::to_string(r.id) + " " +
        hex(r.data) + (r.value != 0 ? " status " + std::to_string(r.value) : ""));
  }
  void OnSubscriptionEstablished(uint64_t, uint32_t previous, uint32_t id) override {
    add("established " + std::to_string(previous) + "->" + std::to_string(id));
  }
  void OnResubscriptionAttempt(uint64_t, uint32_t id, uint32_t cause) override {
    add("resubscribe " + std::to_string(id) + " cause " + std::to_string(cause));
  }
  void OnDone(uint64_t, uint32_t error) override { add("done " + std::to_string(error)); }

  // Everything seen since the last call, joined by " | ".
  std::string take() {
    std::string out;
    for (const auto& e : seen) out += (out.empty() ? "" : " | ") + e;
    // Clearing makes each call return only what is new, so an empty string means that nothing
    // happened since the previous call.
    seen.clear();
    return out;
  }
  std::vector<std::string> seen;

 private:
  void add(std::string e) {
    // Entries are added on the Matter thread and read by the test thread without a lock, so a test
    // should look at them only after settle() has let the thread run dry.
    EXPECT_TRUE(PlatformMgr().isEventLoopThread());
    seen.push_back(std::move(e));
  }
};

// A device holding the controller's fabric as node `node`, with `extra` JSON members.
std::string device(const std::string& name, const std::string& extra) {
  // `extra` is pasted in before the closing brace and therefore has to begin with a comma, or be
  // empty.
  return R"({"name": ")" + name + R"(", "setupPin": 20202021, "discriminator": 100, "vendorId": 65521,)" +
         R"( "productId": 32769, "transport": "on-network")" + extra + "}";
}

// Holds a running controller on a clock that moves only when a test calls advance(). The helpers
// hand a request to the adapter, call settle() so the Matter thread can work it off, and return
// the outcome as text. useDevices has to come before requests to a device, since it creates the
// network and enters the controller's fabric in each device.
class DeviceInteractionScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Init, so that the stack runs on the manual clock from its start.
    PlatformMgr().setClock(&clock);
    ASSERT_TRUE(facade.Init());
    InitDeviceControllerConfig config;
    config.fabricId = kFabricId;
    config.nodeId = 1;
    std::promise<uint32_t> done;
    adapter.initDeviceController(&facade, &config, [&](uint64_t, uint32_t status, uint64_t) { done.set_value(status); },
                                 0);
    // Waiting here also keeps `done` and `config` alive until the callback has run.
    ASSERT_EQ(done.get_future().get(), 0u);
  }
  void TearDown() override {
    facade.Shutdown();
    testing::shutDownControllerFactory();
    // The clock is a member of the fixture, so the platform manager must let go of it before the
    // fixture is destroyed, and only after the stack has stopped using it.
    PlatformMgr().setClock(nullptr);
  }

  // Installs the devices of `json`; the i-th device joins the fabric as node 10 + i.
  void useDevices(const std::string& json) {
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    // `json` is the inside of the array, so several devices are passed separated by commas.
    ASSERT_TRUE(matter::network::loadSimulatedDevices(R"({"devices": [)" + json + "]}", devices).ok());
    onMatterThread([&] {
      Bytes rcac(600);
      // Goes in as the capacity of the buffer and comes back as the length of the certificate, to
      // which the buffer is then cut.
      uint16_t size = static_cast<uint16_t>(rcac.size());
      ASSERT_TRUE(facade.impl().getStorage()->syncGetKeyValue("ExampleCARootCert0", rcac.data(), size).ok());
      rcac.resize(size);
      matter::crypto::P256PublicKey root{};
      ASSERT_TRUE(matter::crypto::extractPublicKey(rcac, root).ok());
      for (size_t i = 0; i < devices.size(); ++i) {
        SimulatedDevice::Fabric fabric;
        fabric.index = 1;
        // The device must hold the public key of the controller's actual root, which is created
        // during set-up and so has to be read from storage here.
        fabric.rootPublicKey.assign(root.begin(), root.end());
        fabric.fabricId = kFabricId;
        fabric.nodeId = kLampNode + i;
        fabric.committed = true;
        devices[i]->fabrics.push_back(fabric);
      }
      // The fixture owns the network and the commissioner gets a plain pointer. TearDown shuts the
      // facade down before the members are destroyed, so the pointer does not outlive its use.
      network = std::make_unique<SimulatedDeviceNetwork>(std::move(devices));
      facade.impl().commissioner().setDeviceNetwork(network.get());
    });
  }

  // Lets the Matter thread run until nothing is left to do.
  void settle() {
    // Repeated because a task that runs can queue further tasks, and a request passes through
    // several such steps.
    for (int i = 0; i < 20; ++i) testing::drainMatterThread();
  }
  // Moves the clock on and lets what fell due run.
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    settle();
  }

  // Returns the device's entries joined by spaces and clears them, so a call whose result is
  // ignored serves to discard earlier traffic. The journal is touched only on the Matter thread.
  std::string journal(const std::string& name) {
    std::string out;
    onMatterThread([&] {
      for (const auto& entry : network->device(name)->journal) out += (out.empty() ? "" : " ") + entry;
      network->device(name)->journal.clear();
    });
    return out;
  }

  // Sends one command set; "status" or "status entries..." with each entry as
  // "endpoint/cluster/command status=<s> <hex>".
  std::string command(uint64_t node, std::vector<CommandPathData> commands) {
    SendCommandConfig config;
    config.nodeId = node;
    config.commands = std::move(commands);
    // Stays "none" if the callback never runs, which no expected answer matches. The callback
    // writes to this local by reference, so settle() has to come before the return.
    std::string out = "none";
    adapter.sendCommand(&facade, &config, [&](uint64_t, uint32_t status, const std::vector<CommandPathData>* results) {
      out = std::to_string(status);
      // A request that fails as a whole can pass no results, in which case only the status is
      // returned.
      for (const auto& r : results ? *results : std::vector<CommandPathData>{}) {
        out += " " + std::to_string(r.endpoint) + "/" + std::to_string(r.cluster) + "/" + std::to_string(r.id) +
               " status=" + std::to_string(r.status) + " " + hex(r.data);
      }
    }, 0);
    settle();
    return out;
  }

  // Returns the status followed by "id=value" for each result, in the order they arrive. Endpoint
  // and cluster are left out, so attribute 0 of two clusters looks the same in the text.
  std::string write(uint64_t node, std::vector<PathData> writes) {
    WriteAttributesConfig config;
    config.nodeId = node;
    config.writes = std::move(writes);
    std::string out = "none";
    adapter.writeAttributes(&facade, &config, [&](uint64_t, uint32_t status, const WriteAttributesResult* result) {
      out = std::to_string(status);
      for (const auto& r : result ? result->results : std::vector<PathData>{}) {
        out += " " + std::to_string(r.id) + "=" + std::to_string(r.value);
      }
    }, 0);
    settle();
    return out;
  }

  void createReadClient(const CreateReadClientConfig& config, const std::shared_ptr<RecordingListener>& listener) {
    adapter.createReadClient(&facade, &config, listener, 0);
    settle();
  }

  // Counts the entries of the read client table on the Matter thread, to show whether a finished
  // client was removed.
  size_t readClientsLeft() {
    size_t left = 0;
    onMatterThread([&] { left = facade.impl().readClients().size(); });
    return left;
  }

  // Declared first and so destroyed last, after the facade and the network.
  matter::system::ManualClock clock;
  testing::ScopedTmpdir tmpdir;
  VantraUnifiedMatterDelegate facade;
  VantraExternalDelegateAdapter adapter;
  std::unique_ptr<SimulatedDeviceNetwork> network;
};

const std::string kLamp = device("lamp", R"(, "addresses": ["fd00::5"],
    "attributes": [{"endpoint": 1, "cluster": 6, "attribute": 0, "tlv": "08"},
                   {"endpoint": 1, "cluster": 8, "attribute": 0, "tlv": "0403"}],
    "commands": [{"endpoint": 1, "cluster": 6, "command": 1, "status": 0, "response": "1524002a2c0102686918"},
                 {"endpoint": 1, "cluster": 6, "command": 2, "status": 135},
                 {"endpoint": 0, "cluster": 60, "command": 0, "status": 0, "timed": true}],
    "events": [{"endpoint": 1, "cluster": 6, "event": 0, "number": 3, "priority": 1, "tlv": "15290018"}])");

TEST_F(DeviceInteractionScenarioTest, CommandsAnswerTheDevicesResponseOrTheirFirstError) {
  useDevices(kLamp);
  struct Row {
    const char* what;
    std::vector<CommandPathData> commands;
    std::string answer;
    std::string journal;
  };
  const Row rows[] = {
      {"the response fields arrive as the device's TLV bytes",
       {{1, 6, 1, {0x15, 0x18}, 0, 0}},
       "0 1/6/1 status=0 1524002a2c0102686918", "CASE Invoke 1/6/1"},
      {"a status without data gives one entry with empty data (the session is reused)",
       {{1, 6, 2, {}, 0, 0}},
       "0 1/6/2 status=" + std::to_string(0x500 + 135) + " ", "Invoke 1/6/2"},
      {"a command with a timed-invoke time-out goes after a timed request",
       {{0, 60, 0, {}, 5000, 0}},
       "0 0/60/0 status=0 ", "TimedRequest Invoke 0/60/0"},
      {"a command that needs a timed interaction, sent without one, answers the device's status",
       {{0, 60, 0, {}, 0, 0}},
       "0 0/60/0 status=" + std::to_string(0x500 + 0xC6) + " ", "Invoke 0/60/0"},
      {"two entries are refused with 0x2F after the device connected, and nothing is invoked",
       {{1, 6, 1, {}, 0, 0}, {1, 6, 2, {}, 0, 0}},
       "47", ""},
      {"fields that are not one TLV element are refused before sending",
       {{1, 6, 1, {0x15}, 0, 0}},
       "47", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(command(kLampNode, row.commands), row.answer);
    EXPECT_EQ(journal("lamp"), row.journal);
  }
  EXPECT_EQ(command(99, {{1, 6, 1, {}, 0, 0}}), std::to_string(matter::errors::kAddressNotFound))
      << "an unknown node is answered with the connection's failure";
}

TEST_F(DeviceInteractionScenarioTest, ASilentDeviceTimesOutAndTheNextRequestOpensANewSession) {
  useDevices(kLamp);
  using Request = std::function<std::string()>;
  struct Row {
    const char* what;
    Request request;
    std::string answered;  // while the device answers
    std::string step;      // what the device journals for it
  };
  const Row rows[] = {
      {"command", [&] { return command(kLampNode, {{1, 6, 1, {}, 0, 0}}); }, "0 1/6/1 status=0 1524002a2c0102686918",
       "Invoke 1/6/1"},
      {"write", [&] { return write(kLampNode, {{1, 6, 0, {0x09}, 0}}); }, "0 0=0", "Write 1/6/0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Makes sure that a session exists before the device goes silent; otherwise the new one at the
    // end would prove nothing.
    EXPECT_EQ(row.request(), row.answered);
    // Drops the entries of the warm-up, so that the last check sees only what came after it.
    journal("lamp");
    onMatterThread([&] { ASSERT_TRUE(network->setReachable("lamp", false).ok()); });
    // The clock is not advanced here: the timeout reaches the callback while the queue is worked
    // off.
    EXPECT_EQ(row.request(), std::to_string(kTimeout));
    onMatterThread([&] { ASSERT_TRUE(network->setReachable("lamp", true).ok()); });
    EXPECT_EQ(row.request(), row.answered);
    EXPECT_EQ(journal("lamp"), "CASE " + row.step) << "the timed-out session was not reused";
  }
}

TEST_F(DeviceInteractionScenarioTest, WritesOfDifferentLengthsAreEachCopiedWhole) {
  useDevices(kLamp);
  // Two bytes next to fourteen in one request: a length taken from the wrong entry would cut the
  // long value or run past the short one.
  const Bytes shortValue = {0x04, 0x07};
  const Bytes longValue = {0x15, 0x2C, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x25, 0x01, 0x34, 0x12, 0x18};
  // Results arrive newest first; an attribute the device lacks is answered with its status.
  EXPECT_EQ(write(kLampNode, {{1, 6, 0, shortValue, 0}, {1, 8, 0, longValue, 0}, {1, 8, 9, {0x08}, 0}}),
            "0 9=" + std::to_string(0x500 + 0x86) + " 0=0 0=0");
  onMatterThread([&] {
    // Index 0 is attribute 1/6/0 and index 1 is 1/8/0, in the order kLamp lists them. The values
    // are compared in the device itself, since the answer to the write carries only statuses.
    const auto& attributes = network->device("lamp")->attributes;
    EXPECT_EQ(attributes[0].tlv, shortValue);
    EXPECT_EQ(attributes[1].tlv, longValue);
  });
  EXPECT_EQ(write(kLampNode, {{1, 6, 0, {0x24}, 0}}), std::to_string(matter::tlv::kInvalidTlvElement))
      << "a truncated value is refused before anything is sent";
}

TEST_F(DeviceInteractionScenarioTest, AReadOf120AttributesEndsWithDoneAndLeavesTheTable) {
  std::string attributes;
  for (int i = 0; i < 120; ++i) {
    // The value of each attribute is its own number in hex, so a lost or swapped report can be
    // recognised: attribute 119 holds "0477", as 119 is 0x77.
    attributes += std::string(i ? "," : "") + R"({"endpoint": 1, "cluster": 6, "attribute": )" + std::to_string(i) +
                  R"(, "tlv": "04)" + hex({static_cast<uint8_t>(i)}) + R"("})";
  }
  useDevices(device("lamp", R"(, "attributes": [)" + attributes + R"(],
      "events": [{"endpoint": 1, "cluster": 6, "event": 0, "number": 3, "priority": 1, "tlv": "1518"},
                 {"endpoint": 1, "cluster": 6, "event": 1, "number": 4, "priority": 2, "tlv": "1518"}])"));
  CreateReadClientConfig config;
  config.nodeId = kLampNode;
  config.readClientId = 5;
  // One wildcard path stands for all 120 attributes, while the event path names event 1 and so
  // leaves event 0 out.
  config.attributePaths.push_back({1, 6, matter::app::kWildcardId, {}, 0});
  config.eventPaths.push_back({1, 6, 1, 0, 0, {}, 0, 0, 0, 0});
  auto listener = std::make_shared<RecordingListener>();
  createReadClient(config, listener);
  // One "sent", 120 attributes, one event and one "done" make 123 entries.
  ASSERT_EQ(listener->seen.size(), 123u);
  EXPECT_EQ(listener->seen.front(), "sent 5");
  EXPECT_EQ(listener->seen[1], "attribute 1/6/0 0400");
  EXPECT_EQ(listener->seen[120], "attribute 1/6/119 0477");
  EXPECT_EQ(listener->seen[121], "event 1 #4 1518") << "only the event path asked for";
  EXPECT_EQ(listener->seen.back(), "done 0");
  EXPECT_EQ(readClientsLeft(), 0u);
  // A single Read entry shows that the wildcard went out as one request and not as one per
  // attribute.
  EXPECT_EQ(journal("lamp"), "CASE Read ReadEvents");
}

TEST_F(DeviceInteractionScenarioTest, ASubscriptionReportsChangesStaysAliveAndResubscribesAfterTheDeviceDrops) {
  // Cuts the closing brace off kLamp to append one more member.
  useDevices(kLamp.substr(0, kLamp.size() - 1) + R"(, "maxInterval": 10})");
  CreateReadClientConfig config;
  config.nodeId = kLampNode;
  config.readClientId = 7;
  config.subscribe = true;
  // The ceiling of 60 s is above the device's interval of 10 s, and the keep-alive below follows
  // the shorter one.
  config.maxIntervalCeiling = 60;
  config.keepSubscriptions = true;
  config.attributePaths.push_back({1, 6, 0, {}, 0});
  config.eventPaths.push_back({1, 6, 0, 0, 0, {}, 0, 0, 0, 0});
  auto listener = std::make_shared<RecordingListener>();
  createReadClient(config, listener);
  // The current values arrive before the subscription counts as established. The previous id is 0
  // because there was none, and the device's first id is 256.
  EXPECT_EQ(listener->take(), "sent 7 | attribute 1/6/0 08 | event 0 #3 15290018 | established 0->256");

  onMatterThread([&] { ASSERT_TRUE(network->setAttribute("lamp", {1, 6, 0}, {0x09}).ok()); });
  settle();
  EXPECT_EQ(listener->take(), "attribute 1/6/0 09") << "one report with the device's new value";
  EXPECT_EQ(write(kLampNode, {{1, 6, 0, {0x08}, 0}}), "0 0=0");
  // A write through the controller also changes the device, so the subscriber is told in the same
  // way as for a change made at the device.
  EXPECT_EQ(listener->take(), "attribute 1/6/0 08");

  advance(10s);
  EXPECT_EQ(listener->take(), "alive") << "the keep-alive of the device's 10 s interval";

  onMatterThread([&] { ASSERT_TRUE(network->setReachable("lamp", false).ok()); });
  // The keep-alive just seen restarts the wait: 10 s for the next one plus 2 s of grace make 12 s,
  // and this step stops one millisecond short.
  advance(11999ms);
  EXPECT_EQ(listener->take(), "") << "the loss shows only once the keep-alive is 2 s late";
  advance(1ms);
  EXPECT_EQ(listener->take(), "resubscribe 256 cause 50");
  // The device is still unreachable, so the attempt that falls due within this second ends in
  // another notice with the same id.
  advance(1s);
  EXPECT_EQ(listener->take(), "resubscribe 256 cause 50") << "the first attempt times out too";
  onMatterThread([&] { ASSERT_TRUE(network->setReachable("lamp", true).ok()); });
  advance(2s);
  // Resubscribing delivers the current values again, including event 3, which the listener has
  // already seen. The new id 257 is reported together with the 256 it replaces.
  EXPECT_EQ(listener->take(), "attribute 1/6/0 08 | event 0 #3 15290018 | established 256->257");
  EXPECT_EQ(readClientsLeft(), 1u);

  // Empty until the callback runs, which tells a missing answer from status 0.
  std::optional<uint32_t> destroyed;
  DestroyReadClientConfig destroy{0, 7};
  adapter.destroyReadClient(&facade, &destroy, [&](uint64_t, uint32_t status) { destroyed = status; }, 0);
  settle();
  EXPECT_EQ(destroyed, std::optional<uint32_t>(0));
  EXPECT_EQ(listener->take(), "done 0");
  EXPECT_EQ(readClientsLeft(), 0u);
  onMatterThread([&] { EXPECT_EQ(network->subscriptionCount(), 0u) << "the device was told"; });
  // Longer than the interval and the grace period together, so a timer left over from the
  // destroyed client would show up as an entry.
  advance(60s);
  EXPECT_EQ(listener->take(), "");
}

TEST_F(DeviceInteractionScenarioTest, ReadClientRequestsThatCannotGoOutOnlyEndWithDone) {
  useDevices(kLamp);
  CreateReadClientConfig subscription;
  subscription.nodeId = kLampNode;
  subscription.readClientId = 7;
  subscription.subscribe = true;
  subscription.attributePaths.push_back({1, 6, 0, {}, 0});
  auto first = std::make_shared<RecordingListener>();
  createReadClient(subscription, first);
  // A live subscription has to exist first: it occupies id 7 and is the one that the refused
  // requests must leave alone.
  EXPECT_EQ(first->take(), "sent 7 | attribute 1/6/0 08 | established 0->256");
  journal("lamp");

  struct Row {
    const char* what;
    CreateReadClientConfig config;
    std::string seen;
  };
  // The copies keep what they do not change, so each request differs from the working subscription
  // in its id and the one thing under test. This one keeps id 7 and is a plain read, which shows
  // that the id is shared between reads and subscriptions.
  CreateReadClientConfig sameId = subscription;
  sameId.subscribe = false;
  CreateReadClientConfig noPaths = subscription;
  noPaths.readClientId = 8;
  noPaths.attributePaths.clear();
  CreateReadClientConfig unknownNode = subscription;
  unknownNode.readClientId = 9;
  unknownNode.nodeId = 99;
  const Row rows[] = {
      {"a read-client id in use is refused before anything is sent", sameId,
       "done " + std::to_string(matter::errors::kDuplicateEntry)},
      {"a subscription without paths cannot be sent", noPaths, "done " + std::to_string(matter::errors::kInvalidArgument)},
      {"a node that cannot be reached", unknownNode, "done " + std::to_string(matter::errors::kAddressNotFound)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto listener = std::make_shared<RecordingListener>();
    createReadClient(row.config, listener);
    // The listener gets "done" alone, without a "sent" before it, so code waiting for the end of a
    // client is answered on these paths as well.
    EXPECT_EQ(listener->take(), row.seen);
    EXPECT_EQ(journal("lamp"), "");
    EXPECT_EQ(readClientsLeft(), 1u) << "only the first subscription";
  }
  EXPECT_EQ(first->take(), "") << "the first subscription is untouched";
}

TEST_F(DeviceInteractionScenarioTest, AddressesOfANodeAreResolvedInOrderAndItsSessionAddressIsKnown) {
  useDevices(device("lamp", R"(, "addresses": ["fd00::5", "192.168.1.5", "fe80::5"], "port": 5541,
      "interface": "eth0", "mrp": {"idle": 800, "active": 400, "threshold": 5000}, "tcpServer": true)"));
  ResolveNodeAddressConfig config;
  config.nodeId = kLampNode;
  std::optional<ResolveNodeAddressResult> resolved;
  adapter.resolveNodeAddress(&facade, &config, [&](uint64_t, uint32_t status, const ResolveNodeAddressResult* r) {
    EXPECT_EQ(status, 0u);
    if (r != nullptr) resolved = *r;
  }, 0);
  settle();
  ASSERT_TRUE(resolved.has_value()) << "fabric 0 stands for the controller's own";
  // The order is that of the device's own list. The interface name is added to IPv4 addresses as
  // well, but only IPv6 addresses are put in brackets.
  EXPECT_EQ(resolved->addresses,
            (std::vector<std::string>{"UDP:[fd00::5%eth0]:5541", "UDP:192.168.1.5%eth0:5541", "UDP:[fe80::5%eth0]:5541"}));
  EXPECT_EQ(resolved->idleRetransmissionIntervalMs, 800u);
  EXPECT_EQ(resolved->activeRetransmissionIntervalMs, 400u);
  EXPECT_EQ(resolved->activeThresholdMs, 5000u);
  EXPECT_EQ(resolved->supportsTcpServer, 1u);

  std::optional<uint32_t> failed;
  // Everything else in the request stays as it was when it succeeded, so the fabric id is the sole
  // reason for the failure.
  config.compressedFabricId = 0x77;
  adapter.resolveNodeAddress(&facade, &config, [&](uint64_t, uint32_t status, const ResolveNodeAddressResult* r) {
    EXPECT_EQ(r, nullptr);
    failed = status;
  }, 0);
  settle();
  EXPECT_EQ(failed, std::optional<uint32_t>(matter::errors::kNotFound)) << "the node is on another fabric";

  // Asks for the address of the node's session. With connectFirst set, a missing session is
  // established before the answer; without it, the query only reports what is there.
  auto connectedAddress = [&](bool connectFirst) {
    NodeAddressConfig query{kLampNode, connectFirst};
    std::string out = "none";
    adapter.getNodeConnectedAddress(&facade, &query, [&](uint64_t, uint32_t status, const NodeAddressResult* r) {
      out = std::to_string(status) + (r != nullptr ? " " + std::to_string(r->nodeId) + " " + r->address : "");
    }, 0);
    settle();
    return out;
  };
  // These three checks build on each other: resolving the address above opened no session, the
  // second query opens one, and the third finds it without connecting.
  EXPECT_EQ(connectedAddress(false), std::to_string(matter::errors::kNotConnected)) << "no session yet";
  EXPECT_EQ(connectedAddress(true), "0 10 UDP:[fd00::5%eth0]:5541");
  EXPECT_EQ(connectedAddress(false), "0 10 UDP:[fd00::5%eth0]:5541");
}

TEST_F(DeviceInteractionScenarioTest, ConfigurationWithoutACommissioningThatNeedsItReportsTheRealStatus) {
  useDevices(kLamp);
  // Returns an empty optional if the callback never ran, which matches none of the expected
  // statuses. Standard output is captured only to keep it out of the test's own output.
  auto configure = [&](CommissioningConfig config) {
    std::optional<uint32_t> status;
    ::testing::internal::CaptureStdout();
    adapter.setCommissioningConfig(&facade, &config, [&](uint64_t, uint32_t s) { status = s; }, 0);
    settle();
    ::testing::internal::GetCapturedStdout();
    return status;
  };
  const auto incorrectState = std::optional<uint32_t>(matter::errors::kIncorrectState);
  CommissioningConfig wifi;
  wifi.type = CommissioningConfig::kWifiCredentials;
  wifi.wifiSsid = "home";
  EXPECT_EQ(configure(wifi), incorrectState) << "no commissioning to hold the credentials";
  CommissioningConfig icd;
  icd.type = CommissioningConfig::kIcdRegistration;
  // The key has 15 bytes, yet the status reported is that of the missing commissioning.
  icd.symmetricKey = Bytes(15, 1);
  EXPECT_EQ(configure(icd), incorrectState) << "nothing waits for registration details";
  CommissioningConfig verdict;
  verdict.type = CommissioningConfig::kAttestationVerdict;
  EXPECT_EQ(configure(verdict), incorrectState) << "no attestation waits for a verdict";
  CommissioningConfig other;
  // Not one of the types set above; the request is still answered, with status 0, so the caller is
  // not left waiting.
  other.type = 9;
  EXPECT_EQ(configure(other), std::optional<uint32_t>(0)) << "an unknown type is only logged";
}

}  // namespace
}  // namespace unified
