/*
 * Tests the store objects, mostly against a fake backend that the test tells what changed, and
 * once against the real kernel. A Recorder opens a store with its source on an io_context that the
 * test drives by hand, so the tests can tell a batch that is queued from one that has been
 * delivered. The fake cases cover filtering, batching, removal and refused creation. The live case
 * needs root and switches a veth pair in a namespace of its own.
 */
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/testing/RequireRoot.h"
#include "platform/macos/systemconfiguration/FakeDynamicStore.h"
#include "platform/macos/systemconfiguration/RtnetlinkDynamicStore.h"
#include "platform/macos/systemconfiguration/SCDynamicStore.h"

namespace platform::macos {
namespace {

using Batches = std::vector<std::vector<std::string>>;

// The first two need the slash after "Interface", while the last two match exactly one key each.
const std::vector<std::string> kInterfacePatterns = {
    "State:/Network/Interface/.*", "Setup:/Network/Interface/.*", "State:/Network/Global/IPv4",
    "State:/Network/Global/IPv6"};

// A store object whose callout records each batch, on a run loop the test drives.
struct Recorder {
  // Declared first and so destroyed last: the source ends its watch while the executor it posts to
  // still exists.
  boost::asio::io_context runLoop;
  Batches batches;
  std::shared_ptr<SCDynamicStore> store;
  std::shared_ptr<RunLoopSource> source;

  // Passes `this` as the callout's context, so a Recorder must stay where it is once opened. A
  // failed ASSERT here leaves only this function, not the test that called it.
  void open(std::vector<std::string> patterns) {
    store = SCDynamicStore::create(
        "test", [](SCDynamicStore&, const std::vector<std::string>& keys, void* context) {
          static_cast<Recorder*>(context)->batches.push_back(keys);
        }, this);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->setNotificationKeys({}, std::move(patterns)));
    source = store->createRunLoopSource(0);
    ASSERT_TRUE(source);
    source->addToRunLoop(runLoop.get_executor());
  }

  // Whether some batch so far holds `key`.
  bool saw(const std::string& key) const {
    for (const auto& batch : batches) {
      for (const auto& changed : batch) {
        if (changed == key) return true;
      }
    }
    return false;
  }

  // Runs the loop until a batch holds `key` or five seconds pass.
  void waitFor(const std::string& key) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!saw(key) && std::chrono::steady_clock::now() < deadline) {
      runLoop.run_for(std::chrono::milliseconds(50));
      // An io_context that runs out of work stops, and while stopped its run_for returns at once
      // without running anything. The restart lets the next round pick up tasks posted by the
      // watch thread.
      runLoop.restart();
    }
  }
};

// Each row changes one key and expects one batch or none.
TEST(DynamicStoreTest, PatternsDecideWhichChangedKeysReachTheCallout) {
  struct Case {
    const char* key;
    bool reported;
  } cases[] = {
      {"State:/Network/Interface/en0/Link", true},
      {"State:/Network/Interface/en1/IPv4", true},
      {"Setup:/Network/Interface/en0/AirPort", true},
      {"State:/Network/Global/IPv4", true},
      {"State:/Network/Global/IPv6", true},
      {"State:/Network/Global/DNS", false},      // not one of the patterns
      {"State:/Network/Global/IPv4x", false},    // patterns match whole keys
      {"XState:/Network/Interface/en0", false},  // likewise at the start
      {"State:/Network/Interface", false},       // the list key itself has no trailing slash
  };
  auto fake = std::make_shared<FakeDynamicStore>();
  ScopedDynamicStoreBackend installed(fake);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.key);
    // A new Recorder for each row, so its batches start empty and the previous row's source is
    // gone before the next change is sent.
    Recorder recorder;
    recorder.open(kInterfacePatterns);
    fake->sendChange({row.key});
    // Runs what is already queued and returns without waiting, so a filtered key shows up as zero
    // batches instead of a hang.
    recorder.runLoop.poll();
    EXPECT_EQ(recorder.batches.size(), row.reported ? 1u : 0u);
  }
}

// Three keys go in and the two watched ones come out together, in their original order.
TEST(DynamicStoreTest, ABatchArrivesOnceWithOnlyTheWatchedKeys) {
  auto fake = std::make_shared<FakeDynamicStore>();
  ScopedDynamicStoreBackend installed(fake);
  Recorder recorder;
  recorder.open(kInterfacePatterns);
  fake->sendChange({"State:/Network/Global/DNS", "State:/Network/Interface/en0/Link",
                    "State:/Network/Global/IPv4"});
  EXPECT_TRUE(recorder.batches.empty()) << "delivered before the run loop ran";
  recorder.runLoop.poll();
  EXPECT_EQ(recorder.batches,
            (Batches{{"State:/Network/Interface/en0/Link", "State:/Network/Global/IPv4"}}));
}

// Covers both sides of removal: the IPv4 batch is already queued and must be dropped when its task
// runs, while the IPv6 change finds no watch left.
TEST(DynamicStoreTest, NothingIsDeliveredAfterTheSourceIsRemoved) {
  auto fake = std::make_shared<FakeDynamicStore>();
  ScopedDynamicStoreBackend installed(fake);
  Recorder recorder;
  recorder.open(kInterfacePatterns);
  fake->sendChange({"State:/Network/Global/IPv4"});  // posted, not yet run
  recorder.source->removeFromRunLoop();
  // Removal has to end the backend's watch as well as silence the callout.
  EXPECT_EQ(fake->watchCount(), 0);
  fake->sendChange({"State:/Network/Global/IPv6"});
  recorder.runLoop.poll();
  EXPECT_TRUE(recorder.batches.empty());
}

TEST(DynamicStoreTest, FailuresAreReportedAsNoObject) {
  auto fake = std::make_shared<FakeDynamicStore>();
  ScopedDynamicStoreBackend installed(fake);
  fake->failNextStoreCreation();
  EXPECT_FALSE(SCDynamicStore::create("refused"));
  auto store = SCDynamicStore::create("accepted");
  ASSERT_TRUE(store);
  // The unclosed parenthesis does not compile as an extended regular expression, which must give
  // false and not an exception.
  EXPECT_FALSE(store->setNotificationKeys({}, {"State:/(unclosed"}));
  fake->failNextRunLoopSource();
  EXPECT_FALSE(store->createRunLoopSource(0));
  // The refusal applied to one request only, so the same store can still get a source.
  EXPECT_TRUE(store->createRunLoopSource(0));
}

// The live backend in a namespace of the test's own, with a veth pair whose far end the test
// switches: the near end's carrier (IFF_LOWER_UP) follows it, and each change is reported.
TEST(DynamicStoreTest, LiveLinkStateFollowsTheCarrierInANamespace) {
  NORVO_REQUIRE_ROOT();
  posix::NetworkNamespace ns(posix::NetworkNamespace::uniqueName("nvk-sc-"));
  ns.ip({"link", "add", "near0", "type", "veth", "peer", "name", "far0"});
  ns.ip({"link", "set", "near0", "up"});
  // The backend binds to the namespace of the thread that constructs it, so it has to be made
  // inside. The later calls on it come from outside.
  auto backend = ns.runInside([] { return std::make_shared<RtnetlinkDynamicStore>(); });
  ScopedDynamicStoreBackend installed(backend);

  const std::string key = "State:/Network/Interface/near0/Link";
  // Three outcomes: true, false, or nothing when the key or its entry is missing. Comparing with
  // false therefore also proves that the interface was found.
  auto active = [&]() -> std::optional<bool> {
    std::optional<DynamicStoreValue> value = backend->copyValue(key);
    if (!value || !value->find(kSCPropNetLinkActive)) return std::nullopt;
    return std::get<bool>(value->find(kSCPropNetLinkActive)->value);
  };
  // A veth end has a carrier only while its peer is up as well, and so far only near0 has been
  // raised.
  EXPECT_EQ(active(), false) << "far end is down, so no carrier";
  EXPECT_FALSE(backend->copyValue("State:/Network/Interface/missing0/Link"));
  // The live backend reports this key as changed but holds no value for it.
  EXPECT_FALSE(backend->copyValue("State:/Network/Global/IPv4"));

  Recorder recorder;
  recorder.open(kInterfacePatterns);
  // Raising the far end gives near0 its carrier, which the kernel announces as a link change on
  // near0.
  ns.ip({"link", "set", "far0", "up"});
  recorder.waitFor(key);
  // waitFor gives up silently after five seconds, so this is the check that fails on a timeout.
  EXPECT_TRUE(recorder.saw(key));
  EXPECT_EQ(active(), true);
}

}  // namespace
}  // namespace platform::macos
