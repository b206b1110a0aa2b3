/*
 * Checks how a bridged network interface is chosen for a new machine, how a running machine is
 * moved to another one, and how link changes are reported. Most tests describe the host through
 * FakeHost and pass in-memory preferences, then compare the returned choice, the device's
 * attachment, the stored fields and the log. Bridge adds the state of a running machine for the
 * refresh, select and apply calls. The monitor tests drive a boost io_context by hand, because the
 * change handler runs only when that loop does. The last test replaces the fakes with real links
 * in network namespaces and needs root.
 */
#include <net/if.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/logging/LogCapture.h"
#include "platform/macos/logging/Logger.h"
#include "platform/posix/InterfaceAddresses.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/testing/RequireRoot.h"
#include "platform/macos/systemconfiguration/FakeDynamicStore.h"
#include "platform/macos/systemconfiguration/RtnetlinkDynamicStore.h"
#include "host-app/vm/BridgedInterfaceChoice.h"
#include "host-app/vm/BridgedInterfaceSwitching.h"
#include "host-app/vm/ConnectedInterfaces.h"
#include "host-app/vm/NetworkInterfacesMonitor.h"
#include "host-app/vm/NorvoVMError.h"
#include "host-app/vm/tests/MemoryPreferences.h"

namespace norvo::vm {
namespace {

using platform::macos::FakeDynamicStore;
using platform::logging::LogCapture;
using platform::macos::Logger;
using platform::macos::DynamicStoreDictionary;
using platform::macos::DynamicStoreValue;
using platform::macos::ScopedDynamicStoreBackend;
using platform::macos::VZBridgedNetworkDeviceAttachment;
using platform::macos::VZMACAddress;
using platform::macos::VZNetworkDevice;
using platform::posix::InterfaceAddressEntry;
using platform::posix::ScopedInterfaceAddresses;

// Both flags are needed for an interface to count as connected; the table below has rows with only
// one of them set, and those are passed over.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// The host as the test describes it: bridgeable interfaces, the interface list with flags, and
// link entries in a fake dynamic store.
class FakeHost {
 public:
  // The interface list is overridden globally, so only one FakeHost can usefully exist at a time.
  // Bridgeable names and address entries are separate inputs: a name may appear in one and not in
  // the other.
  FakeHost(std::vector<std::string> bridgeable, std::vector<InterfaceAddressEntry> addresses)
      : addresses_(std::move(addresses)), installed_(fake) {
    std::vector<VZBridgedNetworkInterface> interfaces;
    for (auto& name : bridgeable) interfaces.emplace_back(name, std::nullopt);
    VZBridgedNetworkInterface::overrideNetworkInterfaces(interfaces);
  }
  // Without this reset the override would outlast the test and reach later ones in the same
  // process.
  ~FakeHost() { VZBridgedNetworkInterface::overrideNetworkInterfaces(std::nullopt); }

  // Declared before the private members, because members are initialised in declaration order and
  // installed_ takes this pointer in the constructor.
  std::shared_ptr<FakeDynamicStore> fake = std::make_shared<FakeDynamicStore>();

 private:
  ScopedInterfaceAddresses addresses_;
  ScopedDynamicStoreBackend installed_;
};

// Tests filter captured lines by this logger's name, so the code under test must be handed this
// same logger.
const Logger logger("test", "NorvoVM");

// Each row describes a host and the stored choice, then names the interface that must come out. In
// the second row en0 is up but not running while en1 has both flags and an active link, so en1 is
// chosen. With the stored en7 missing from the list, the choice falls back to the same automatic
// rule. When nothing is connected the first bridgeable interface, en0, is taken.
TEST(NetworkInterfacesTest, ConstructionChoosesTheInterfaceByTheRules) {
  struct Case {
    const char* why;
    std::vector<std::string> bridgeable;
    std::vector<InterfaceAddressEntry> addresses;
    std::vector<std::pair<std::string, std::optional<bool>>> links;  // nothing: entry not a bool
    // Seeds the selected interface before the call, and is also the value expected afterwards.
    std::optional<std::string> stored;
    // Makes the next dynamic store creation fail, so link entries cannot be consulted. In the last
    // row en0's link is set inactive, yet en0 is chosen because its flags alone then decide.
    bool storeFails;
    std::string chosen;
    // True when the choice was automatic: the explicit-selection flag must end up false, and the
    // log line differs as well.
    bool flagCleared;
  } cases[] = {
      {"stored choice present: used without looking at links", {"en0", "en1"},
       {{"en0", 0}, {"en1", kUp}}, {}, "en0", false, "en0", false},
      {"nothing stored: first connected one", {"en0", "en1"},
       {{"en0", IFF_UP}, {"en1", kUp}}, {{"en1", true}}, std::nullopt, false, "en1", true},
      {"stored choice gone: automatic", {"en0", "en1"},
       {{"en0", IFF_UP}, {"en1", kUp}}, {}, "en7", false, "en1", true},
      {"nothing connected: the first", {"en0", "en1"},
       {{"en0", IFF_UP}, {"en1", IFF_RUNNING}}, {}, std::nullopt, false, "en0", true},
      {"link inactive is not connected", {"en0", "en1"},
       {{"en0", kUp}, {"en1", kUp}}, {{"en0", false}}, std::nullopt, false, "en1", true},
      {"malformed link entry counts as active", {"en0", "en1"},
       {{"en0", IFF_UP}, {"en1", kUp}}, {{"en1", std::nullopt}}, std::nullopt, false, "en1", true},
      {"loopback never counts", {"en0", "lo0"},
       {{"lo0", kUp | IFF_LOOPBACK}, {"en0", IFF_UP}}, {}, std::nullopt, false, "en0", true},
      {"no store object: up and running counts", {"en0", "en1"},
       {{"en0", kUp}, {"en1", kUp}}, {{"en0", false}}, std::nullopt, true, "en0", true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    FakeHost host(row.bridgeable, row.addresses);
    for (const auto& [name, active] : row.links) {
      if (active) {
        host.fake->setLinkActive(name, *active);
      } else {
        // setLinkActive takes only a bool, so the malformed entry is written under its raw key,
        // with a string where the bool belongs.
        host.fake->setValue("State:/Network/Interface/" + name + "/Link",
                            DynamicStoreValue{DynamicStoreDictionary{{"Active", DynamicStoreValue{std::string("yes")}}}});
      }
    }
    // Armed right before the call under test, so that the failure is not used up by anything else.
    if (row.storeFails) host.fake->failNextStoreCreation();
    auto stored = std::make_shared<testing::StoredPreferences>();
    stored->selectedInterface = row.stored;
    // Starts as true so that clearing it can be seen; a row that honours the stored choice must
    // leave it true.
    stored->explicitlySelected = true;
    LogCapture capture;
    const NetworkDeviceChoice choice = makeNetworkDevice(testing::memoryPreferences(stored), logger);
    EXPECT_EQ(choice.interfaceId, row.chosen);
    // The returned id and the device's attachment are checked separately, since a device attached
    // elsewhere would still carry the right id.
    EXPECT_EQ(platform::macos::bridgedInterfaceIdentifier(choice.device->attachment().get()), row.chosen);
    EXPECT_EQ(stored->explicitlySelected, !row.flagCleared);
    EXPECT_EQ(stored->selectedInterface, row.stored) << "the automatic choice is never stored here";
    // The wording depends on how the interface was found: "Using selected network interface: en0"
    // for the first row, "Using network interface: en1" for the second.
    EXPECT_TRUE(capture.contains((row.flagCleared ? "Using network interface: " : "Using selected network interface: ") +
                                 row.chosen));
  }
}

TEST(NetworkInterfacesTest, NoBridgeableInterfaceFailsConstruction) {
  // The host does have an interface, but none that can be bridged, so there is not even a first
  // one to fall back to.
  FakeHost host({}, {{"lo", kUp | IFF_LOOPBACK}});
  auto stored = std::make_shared<testing::StoredPreferences>();
  try {
    makeNetworkDevice(testing::memoryPreferences(stored), logger);
    // FAIL() returns from the test rather than throwing, so the handler below sees only the error
    // from the call under test.
    FAIL() << "no error";
  } catch (const NorvoVMError& error) {
    EXPECT_EQ(error.errorCase(), NorvoVMErrorCase::noSuitableNetworkInterface);
    EXPECT_STREQ(error.what(), "No network interface available");
  }
}

// Calls makeNetworkDevice twice on one set of preferences. The first call has to generate an
// address and store it, the second has to find it there.
TEST(NetworkInterfacesTest, TheMACAddressIsGeneratedOnceAndThenReused) {
  FakeHost host({"en0"}, {{"en0", kUp}});
  auto stored = std::make_shared<testing::StoredPreferences>();
  LogCapture capture;
  const auto first = makeNetworkDevice(testing::memoryPreferences(stored), logger);
  // An assertion and not an expectation, because the next lines dereference the optional.
  ASSERT_TRUE(stored->macAddress);
  EXPECT_TRUE(stored->macAddress->isLocallyAdministered());
  EXPECT_TRUE(stored->macAddress->isUnicast());
  EXPECT_EQ(first.device->macAddress(), *stored->macAddress);
  const auto second = makeNetworkDevice(testing::memoryPreferences(stored), logger);
  EXPECT_EQ(second.device->macAddress(), first.device->macAddress());
  // Compares the whole list, so a missing, extra or reordered line fails. The third line of each
  // call tells the generated address from the stored one.
  EXPECT_EQ(capture.messages(logger.name()),
            (std::vector<std::string>{"Network interfaces: en0, connected: en0", "Using network interface: en0",
                                      "Generated new MAC address: " + first.device->macAddress().string(),
                                      "Network interfaces: en0, connected: en0", "Using network interface: en0",
                                      "Using stored MAC address: " + first.device->macAddress().string()}));
}

// A running machine's one network device, attached to `attachedTo`, and the state around it.
struct Bridge {
  // The attachment is made directly from the name, so a Bridge may use an interface whether or not
  // the host lists it.
  explicit Bridge(const std::string& attachedTo)
      : device(std::make_shared<VZNetworkDevice>(
            std::make_shared<VZBridgedNetworkDeviceAttachment>(VZBridgedNetworkInterface(attachedTo, std::nullopt)),
            nullptr)),
        selected(attachedTo) {}
  // The functions under test write through the returned state: the tests read the new selected
  // value from this Bridge after the call.
  BridgeState state() { return {{device}, selected, preferences, logger}; }
  // Dereferences the identifier unchecked, so the device must have a bridged attachment when this
  // is called.
  std::string attached() const { return *platform::macos::bridgedInterfaceIdentifier(device->attachment().get()); }

  std::shared_ptr<VZNetworkDevice> device;
  std::optional<std::string> selected;
  std::shared_ptr<testing::StoredPreferences> stored = std::make_shared<testing::StoredPreferences>();
  // Must stay after stored, which its initialiser hands to the callbacks.
  PreferencesClient preferences = testing::memoryPreferences(stored);
};

TEST(NetworkInterfacesTest, RefreshKeepsTheInterfaceInUseAndReplacesAVanishedOne) {
  // en0 is up but not running, so the automatic rule would pick en1. Keeping en0 therefore shows
  // that an interface in use only has to be listed, not connected.
  FakeHost host({"en0", "en1"}, {{"en0", IFF_UP}, {"en1", kUp}});
  Bridge bridge("en0");
  const InterfaceListing kept = refreshNetworkInterfaces(bridge.state());
  // An interface without a display name is listed under its identifier, hence the pairs with the
  // same text twice.
  EXPECT_EQ(kept.interfaces, (std::vector<NetworkInterface>{{"en0", "en0"}, {"en1", "en1"}}));
  EXPECT_EQ(kept.selectedId, "en0");
  // Neither the device nor the preferences may be touched when nothing has to move.
  EXPECT_EQ(bridge.device->attachmentChanges(), 0);
  EXPECT_EQ(bridge.stored->selectedInterfaceWrites, 0);

  // en0 disappears and en2 is the stored choice: the stored choice wins, the flag is kept.
  VZBridgedNetworkInterface::overrideNetworkInterfaces(
      std::vector<VZBridgedNetworkInterface>{{"en1", std::nullopt}, {"en2", std::string("Thunderbolt")}});
  bridge.stored->selectedInterface = "en2";
  bridge.stored->explicitlySelected = true;
  LogCapture capture;
  const InterfaceListing moved = refreshNetworkInterfaces(bridge.state());
  EXPECT_EQ(moved.selectedId, "en2");
  // en2 comes second in the overridden list and does have a display name, which is used in place
  // of the id.
  EXPECT_EQ(moved.interfaces[1], (NetworkInterface{"en2", "Thunderbolt"}));
  EXPECT_EQ(bridge.attached(), "en2");
  EXPECT_TRUE(bridge.stored->explicitlySelected);
  EXPECT_TRUE(capture.contains("Network interface changed to: en2"));

  // en2 goes too, nothing usable is stored: first connected (en1), stored, flag cleared.
  VZBridgedNetworkInterface::overrideNetworkInterfaces(std::vector<VZBridgedNetworkInterface>{{"en1", std::nullopt}});
  // The stored id is still en2, which is no longer listed. en1 counts as connected because the
  // address entries given to the host at the start remain in force.
  const InterfaceListing automatic = refreshNetworkInterfaces(bridge.state());
  EXPECT_EQ(automatic.selectedId, "en1");
  EXPECT_EQ(bridge.selected, "en1");
  EXPECT_EQ(bridge.stored->selectedInterface, "en1");
  EXPECT_FALSE(bridge.stored->explicitlySelected);

  // No interface at all: the id in use and the stored choice are cleared.
  VZBridgedNetworkInterface::overrideNetworkInterfaces(std::vector<VZBridgedNetworkInterface>{});
  // With an empty list no replacement exists, so the selection itself is emptied instead of
  // keeping a stale id.
  const InterfaceListing none = refreshNetworkInterfaces(bridge.state());
  EXPECT_TRUE(none.interfaces.empty());
  EXPECT_FALSE(none.selectedId);
  EXPECT_FALSE(bridge.selected);
  EXPECT_FALSE(bridge.stored->selectedInterface);
}

// Choosing an interface by hand attaches it again even when it is already in use, unlike
// applyNetworkInterface, which leaves the device alone in that case. An unknown id is logged and
// changes nothing.
TEST(NetworkInterfacesTest, SelectReattachesEvenTheInterfaceInUse) {
  FakeHost host({"en0", "en1"}, {{"en0", kUp}});
  Bridge bridge("en0");
  LogCapture capture;
  selectNetworkInterface(bridge.state(), "en0");
  EXPECT_EQ(bridge.device->attachmentChanges(), 1);
  selectNetworkInterface(bridge.state(), "en1");
  EXPECT_EQ(bridge.attached(), "en1");
  EXPECT_EQ(bridge.selected, "en1");
  EXPECT_EQ(bridge.stored->selectedInterface, "en1");
  selectNetworkInterface(bridge.state(), "en9");
  // Still 2, one for en0 and one for en1: the unknown en9 caused no attachment.
  EXPECT_EQ(bridge.device->attachmentChanges(), 2);
  EXPECT_EQ(capture.messages(logger.name()),
            (std::vector<std::string>{"Network interface changed to: en0", "Network interface changed to: en1",
                                      "Cannot find network interface with id: en9"}));

  // The second part passes a state with an empty device list. The selection must stay empty, since
  // nothing was attached.
  std::optional<std::string> selected;
  auto stored = std::make_shared<testing::StoredPreferences>();
  const PreferencesClient preferences = testing::memoryPreferences(stored);
  selectNetworkInterface({{}, selected, preferences, logger}, "en0");
  EXPECT_TRUE(capture.contains("No network device found on VM"));
  EXPECT_FALSE(selected);
}

TEST(NetworkInterfacesTest, ApplyOnTheCurrentInterfaceOnlyRecordsIt) {
  FakeHost host({"en0", "en1"}, {});
  // The address list is empty, so no interface counts as connected; applying a given interface
  // does not depend on that.
  Bridge bridge("en0");
  bridge.selected.reset();  // the current one is then read from the device's attachment
  LogCapture capture;
  applyNetworkInterface(bridge.state(), VZBridgedNetworkInterface("en0", std::nullopt));
  EXPECT_EQ(bridge.device->attachmentChanges(), 0);
  EXPECT_EQ(bridge.selected, "en0");
  EXPECT_EQ(bridge.stored->selectedInterface, "en0");
  // No "Network interface changed to" line may appear, since the device did not move.
  EXPECT_TRUE(capture.messages(logger.name()).empty());
}

// Runs the main loop until `done` holds or twenty seconds pass (a bound for a failing wait only).
template <typename Done>
void runUntil(boost::asio::io_context& loop, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the first run, so a wait that already holds returns without
  // running any handlers.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    loop.run_for(std::chrono::milliseconds(20));
    // An io_context that has run out of work stays stopped, and run_for would then return at once
    // on each later pass without this restart.
    loop.restart();
  }
}

// Follows one monitor from start to stop against a fake store. Handlers are queued on mainLoop, so
// changes can grow only while the loop is polled, which gives the test exact points at which to
// compare the count.
TEST(NetworkInterfacesTest, MonitorStartsOnceReportsEachBatchAndStopsCleanly) {
  auto fake = std::make_shared<FakeDynamicStore>();
  ScopedDynamicStoreBackend installed(fake);
  boost::asio::io_context mainLoop;
  int changes = 0;
  {
    NetworkInterfacesMonitor idle(mainLoop.get_executor(), [] {});
    idle.stop();  // never started: nothing happens
  }
  NetworkInterfacesMonitor monitor(mainLoop.get_executor(), [&] { ++changes; });
  monitor.start();
  // The second start must reuse the first: one store and one watch are expected below.
  monitor.start();
  EXPECT_EQ(fake->storesCreated(), 1);
  EXPECT_EQ(fake->watchCount(), 1);

  fake->sendChange({"State:/Network/Interface/en0/Link"});
  // Two keys in one batch count as one change. Together with the link change above that makes 2;
  // the DNS key after it is not one the monitor reports.
  fake->sendChange({"State:/Network/Global/IPv4", "State:/Network/Global/IPv6"});
  fake->sendChange({"State:/Network/Global/DNS"});
  mainLoop.poll();
  EXPECT_EQ(changes, 2);

  fake->sendChange({"Setup:/Network/Interface/en0/AirPort"});  // posted, then the monitor stops
  monitor.stop();
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_EQ(fake->watchCount(), 0);
  // Gives the handler queued before stop() its chance to run; the count must stay at 2 all the
  // same.
  mainLoop.poll();
  EXPECT_EQ(changes, 2);
}

// Each armed failure hits one attempt. The first start fails on the store, the second on the run
// loop source, and the third succeeds, which shows that a failed start leaves the monitor able to
// start again.
TEST(NetworkInterfacesTest, MonitorStaysInactiveWhenTheStoreCannotBeMade) {
  auto fake = std::make_shared<FakeDynamicStore>();
  ScopedDynamicStoreBackend installed(fake);
  boost::asio::io_context mainLoop;
  NetworkInterfacesMonitor monitor(mainLoop.get_executor(), [] {});
  fake->failNextStoreCreation();
  monitor.start();
  EXPECT_FALSE(monitor.isRunning());
  fake->failNextRunLoopSource();
  monitor.start();
  EXPECT_FALSE(monitor.isRunning());
  // The store itself was made in the second attempt, so this checks that no watch stays behind
  // from it.
  EXPECT_EQ(fake->watchCount(), 0);
  monitor.start();
  EXPECT_TRUE(monitor.isRunning());
}

// For real: two veth pairs from a namespace of the test's own ("the host", with tst0 and tst1)
// to a second one ("the switch"); switching a far end changes the near end's carrier, the
// connected set and the choice, and each change reaches the monitor's handler.
TEST(NetworkInterfacesTest, LinkChangesInANamespaceMoveTheConnectedSetAndFireTheMonitor) {
  NORVO_REQUIRE_ROOT();
  // Unique names keep this run apart from namespaces of other runs on the same machine.
  platform::posix::NetworkNamespace ns(platform::posix::NetworkNamespace::uniqueName("nvk-ni-"));
  platform::posix::NetworkNamespace peer(platform::posix::NetworkNamespace::uniqueName("nvk-np-"));
  for (const char* pair : {"0", "1"}) {
    // The far end is created straight in the peer namespace, so only the tst ends are visible in
    // ns.
    ns.ip({"link", "add", std::string("tst") + pair, "type", "veth", "peer", "name", std::string("far") + pair,
           "netns", peer.name()});
    ns.ip({"link", "set", std::string("tst") + pair, "up"});
  }
  // A veth end has carrier only while its other end is up. far0 stays down for now, so tst0 is up
  // but not running and tst1 alone is connected.
  peer.ip({"link", "set", "far1", "up"});
  // Built inside the namespace so that what it opens there reports the links of ns and not those
  // of the machine running the test.
  auto backend = ns.runInside([] { return std::make_shared<platform::macos::RtnetlinkDynamicStore>(); });
  ScopedDynamicStoreBackend installed(backend);

  // Uses fresh preferences on each call, so the choice is automatic each time and never influenced
  // by an earlier one. Both values are read inside ns.
  auto connectedAndChoice = [&] {
    return ns.runInside([] {
      auto stored = std::make_shared<testing::StoredPreferences>();
      const auto choice = makeNetworkDevice(testing::memoryPreferences(stored), logger);
      return std::make_pair(connectedInterfaceIdentifiers(), choice.interfaceId);
    });
  };
  EXPECT_EQ(connectedAndChoice(), std::make_pair(std::set<std::string>{"tst1"}, std::string("tst1")));

  boost::asio::io_context mainLoop;
  int changes = 0;
  NetworkInterfacesMonitor monitor(mainLoop.get_executor(), [&] { ++changes; });
  monitor.start();
  ASSERT_TRUE(monitor.isRunning());

  // The kernel reports the far end's change and the carrier of our end in separate messages, so
  // the first notification may come before tst0 counts as connected: wait for both.
  const auto bothConnected = std::make_pair(std::set<std::string>{"tst0", "tst1"}, std::string("tst0"));
  peer.ip({"link", "set", "far0", "up"});
  // Waiting for a notification alone would be too early, and waiting for the state alone would not
  // show that the monitor fired.
  runUntil(mainLoop, [&] { return changes > 0 && connectedAndChoice() == bothConnected; });
  EXPECT_GT(changes, 0);
  EXPECT_EQ(connectedAndChoice(), bothConnected);

  // Messages from the previous step may still arrive and raise the count, so the wait below also
  // requires the connected set to have shrunk.
  const int before = changes;
  peer.ip({"link", "set", "far0", "down"});
  runUntil(mainLoop, [&] { return changes > before && connectedAndChoice().first == std::set<std::string>{"tst1"}; });
  EXPECT_GT(changes, before);
  EXPECT_EQ(connectedAndChoice().first, std::set<std::string>{"tst1"});
  monitor.stop();
}

}  // namespace
}  // namespace norvo::vm
