/*
 * Feeds check-in counters to a CheckInHandler, which works on the registrations in
 * DefaultICDClientStorage and reports through ICDCheckInDelegate to a recording listener. The
 * CheckInTest cases run these objects on the Matter thread and drain it before they look at
 * results. The storage tests call DefaultICDClientStorage directly on the test thread and build it
 * several times over one file in a private TMPDIR, so what a later instance finds must have been
 * written there. The last test needs neither thread nor storage and covers how keys are generated
 * and wiped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "unified-matter-sdk/icd/ICDCheckInDelegate.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/matter/icd/CheckInHandler.h"
#include "platform/matter/storage/ExamplePersistentStorage.h"

namespace unified {
namespace {

using matter::Error;
using matter::icd::ICDClientInfo;
using matter::icd::SymmetricKeyBuffer;
using testing::onMatterThread;

// The ICD client storage only needs a storage to be bound to.
class NoStorage : public matter::PersistentStorageDelegate {
  // Reads find nothing while writes report success, so the entries CheckInTest gets back come from
  // the client storage's memory.
  Error syncGetKeyValue(std::string_view, void*, uint16_t&) override { return Error(matter::errors::kNotFound); }
  Error syncSetKeyValue(std::string_view, const void*, uint16_t) override { return Error(); }
  Error syncDeleteKeyValue(std::string_view) override { return Error(); }
  Error syncCommit(const matter::StorageBatch&) override { return Error(); }
  std::vector<std::string> syncKeysWithPrefix(std::string_view) override { return {}; }
};

class RecordingListener : public ICDCheckInListener {
 public:
  void OnCheckInComplete(const CheckInInfo& info) override {
    infos.push_back(info);
    // One call off the Matter thread turns the flag false for good. It also stays true when no
    // call came, so a test has to check the size of infos as well. Inside this class the field
    // hides the function of the same name.
    onMatterThread = onMatterThread && matter::system::PlatformMgr().isEventLoopThread();
  }
  std::vector<CheckInInfo> infos;
  bool onMatterThread = true;
};

// The expected log lines and storage keys below spell this node id and fabric out, so they change
// with it.
constexpr matter::app::ScopedNodeId kPeer{0x1122334455667788, 1};

ICDClientInfo registration(uint8_t clientType) {
  ICDClientInfo info;
  info.peerNode = kPeer;
  info.checkInNodeId = 0x99;
  info.startICDCounter = 100;
  info.clientType = clientType;
  info.monitoredSubject = 0xABCD;
  // Gives the bytes 1, 2, ... 16, so the key is neither zero nor made of repeated bytes.
  for (size_t i = 0; i < SymmetricKeyBuffer::kCapacity; ++i) info.sharedKey.data()[i] = static_cast<uint8_t>(i + 1);
  info.sharedKey.setLength(SymmetricKeyBuffer::kCapacity);
  return info;
}

// Copies the bytes out, so the result can be compared by value and may outlive a temporary such as
// the one stored() returns.
std::vector<uint8_t> bytesOf(const SymmetricKeyBuffer& key) { return {key.bytes().begin(), key.bytes().end()}; }

// A registered device on fabric 1 and the check-in path up to the listener, on the Matter thread.
class CheckInTest : public testing::MatterThreadTest {
 protected:
  void SetUp() override {
    MatterThreadTest::SetUp();
    // The base class has to start the event loop first, because onMatterThread waits for that loop
    // to run the work. An ASSERT that fails in the lambda leaves the lambda, not SetUp.
    onMatterThread([&] {
      ASSERT_TRUE(storage.init(&backing, &keystore).ok());
      // Entries are accepted just for listed fabrics; storing one for fabric 2 is refused further
      // down with 0x2F.
      ASSERT_TRUE(storage.updateFabricList(1).ok());
      ASSERT_TRUE(delegate.Init(&storage, nullptr).ok());
      ASSERT_TRUE(handler.init(nullptr, &storage, &delegate, nullptr).ok());
    });
  }
  void TearDown() override {
    onMatterThread([&] {
      // The handler stops before the storage it works on, and both stop while the event loop still
      // runs. After the test that shuts the handler down itself, this is a second call.
      handler.shutdown();
      storage.shutdown();
    });
    MatterThreadTest::TearDown();
  }
  Error checkIn(uint32_t counter, matter::app::ScopedNodeId peer = kPeer) {
    Error result;
    onMatterThread([&] { result = handler.onCheckInMessage(peer, counter); });
    // The handler's answer is already in result; draining lets work that the check-in posted
    // finish before the caller inspects the listener, the log or the storage.
    testing::drainMatterThread();
    return result;
  }
  ICDClientInfo stored() {
    ICDClientInfo info;
    onMatterThread([&] { EXPECT_TRUE(storage.getEntry(kPeer, info).ok()); });
    return info;
  }

  // Members are destroyed in reverse order, so handler, delegate and storage go before the objects
  // they were initialised with.
  NoStorage backing;
  matter::credentials::SessionKeystore keystore;
  matter::app::DefaultICDClientStorage storage;
  ICDCheckInDelegate delegate;
  matter::icd::CheckInHandler handler;
  RecordingListener listener;
};

TEST_F(CheckInTest, ACheckInReachesTheListenerWithEveryField) {
  delegate.setListener(&listener);
  struct Case {
    uint8_t registered;
    uint8_t reported;
  };
  // Client types 0 and 1 are reported unchanged, while a registered 5 reaches the listener as 2.
  // The storage itself keeps the 5, as the restart test shows.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.registered));
    listener.infos.clear();
    // Replaces the record of the previous round, so counter 107 is again measured from 100 and not
    // from a record that already holds offset 7.
    onMatterThread([&] { ASSERT_TRUE(storage.storeEntry(registration(c.registered)).ok()); });
    ::platform::logging::LogCapture capture;
    // The offset is the received counter minus the start counter: 107 - 100 = 7.
    ASSERT_TRUE(checkIn(107).ok());
    EXPECT_TRUE(capture.contains(
        "Check In Message processing complete: start_counter=100 offset=7 nodeId=<1122334455667788, 1>"));
    ASSERT_EQ(listener.infos.size(), 1u);
    const CheckInInfo& info = listener.infos[0];
    EXPECT_EQ(info.peerNodeId, kPeer.nodeId);
    EXPECT_EQ(info.checkInNodeId, 0x99u);
    EXPECT_EQ(info.startCounter, 100u);
    EXPECT_EQ(info.offset, 7u);
    EXPECT_EQ(info.clientType, c.reported);
    EXPECT_EQ(info.monitoredSubject, 0xABCDu);
    EXPECT_EQ(stored().offset, 7u) << "the offset is kept";
  }
  EXPECT_TRUE(listener.onMatterThread);
}

TEST_F(CheckInTest, WithoutListenerOrRegistrationNothingIsPassedOn) {
  onMatterThread([&] { ASSERT_TRUE(storage.storeEntry(registration(0)).ok()); });
  {
    ::platform::logging::LogCapture capture;
    // With no listener set, the check-in still succeeds and is logged, here with offset 101 - 100
    // = 1.
    ASSERT_TRUE(checkIn(101).ok());
    EXPECT_TRUE(capture.contains(
        "Check In Message processing complete: start_counter=100 offset=1 nodeId=<1122334455667788, 1>"));
  }
  delegate.setListener(&listener);
  // The listener is set by now, so its empty list shows that the failed lookup stopped the report.
  EXPECT_EQ(checkIn(102, {0x42, 1}).code(), 0xD8u) << "an unregistered device";
  EXPECT_TRUE(listener.infos.empty());
  onMatterThread([&] {
    handler.shutdown();
    // The peer is still registered, so the error comes from the handler's state and not from a
    // missing entry.
    EXPECT_EQ(handler.onCheckInMessage(kPeer, 103).code(), 0x03u) << "after shutdown";
    // A new delegate is needed for the null case, since the fixture's already has a storage and
    // answers 0x03 even when given the same one again.
    ICDCheckInDelegate fresh;
    EXPECT_EQ(fresh.Init(nullptr, nullptr).code(), 0x2Fu);
    EXPECT_EQ(delegate.Init(&storage, nullptr).code(), 0x03u) << "storage already set";
  });
  EXPECT_TRUE(listener.infos.empty());
}

TEST_F(CheckInTest, AFarCounterReRegistersWithAFreshRandomKey) {
  delegate.setListener(&listener);
  onMatterThread([&] { ASSERT_TRUE(storage.storeEntry(registration(0)).ok()); });
  const std::vector<uint8_t> firstKey = bytesOf(stored().sharedKey);
  // Starts with the registered key, so the second round is compared with both the original key and
  // the first replacement.
  std::vector<std::vector<uint8_t>> keys{firstKey};
  uint32_t counter = 100;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // A successful re-registration moves the start counter to the received one. The same step
    // therefore reaches the refresh offset again in round two, counted from the new start.
    counter += matter::icd::CheckInHandler::kKeyRefreshOffset;
    ::platform::logging::LogCapture capture;
    ASSERT_TRUE(checkIn(counter).ok());
    EXPECT_TRUE(capture.contains(
        "Re-registration with new key completed successfully for peer node <1122334455667788, 1>"));
    const ICDClientInfo after = stored();
    const std::vector<uint8_t> key = bytesOf(after.sharedKey);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(std::find(keys.begin(), keys.end(), key), keys.end()) << "a new key each time";
    EXPECT_NE(key, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(after.startICDCounter, counter) << "counted from the device's counter at re-registration";
    EXPECT_EQ(after.offset, 0u);
    keys.push_back(key);
  }
  EXPECT_EQ(listener.infos.size(), 2u) << "the check-ins themselves are reported too";

  // Must be set before the check-in that triggers the re-registration. That check-in itself still
  // returns success; the failure shows in the log and in the unchanged key.
  matter::icd::RefreshKeySender::failNextRegistration(Error(matter::errors::kTimeout));
  ::platform::logging::LogCapture capture;
  // After the loop, counter equals the stored start counter, so this is once more exactly one
  // refresh offset away.
  ASSERT_TRUE(checkIn(counter + matter::icd::CheckInHandler::kKeyRefreshOffset).ok());
  EXPECT_TRUE(capture.contains(
      "Re-registration with new key failed with error Error 0x00000032: Timeout for peer node <1122334455667788, 1>"));
  EXPECT_EQ(bytesOf(stored().sharedKey), keys.back()) << "a failed re-registration keeps the key";
}

// What a controller keeps of a registration, read back from a reopened storage file.
struct Reopened {
  // Leaves updateFabricList to the caller, because that call loads a fabric's registrations and
  // the tests look at the state before and after it. EXPECT is used since gtest's ASSERT macros
  // cannot return from a constructor.
  Reopened() {
    EXPECT_TRUE(file.init().ok());
    EXPECT_TRUE(storage.init(&file, &keystore).ok());
  }
  // Declared before the storage that uses it, so it is destroyed after it.
  matter::ExamplePersistentStorage file;
  matter::credentials::SessionKeystore keystore;
  matter::app::DefaultICDClientStorage storage;
};

bool sameRegistration(const ICDClientInfo& a, const ICDClientInfo& b) {
  return a.peerNode == b.peerNode && a.checkInNodeId == b.checkInNodeId && a.startICDCounter == b.startICDCounter &&
         a.offset == b.offset && a.clientType == b.clientType && a.monitoredSubject == b.monitoredSubject &&
         bytesOf(a.sharedKey) == bytesOf(b.sharedKey);
}

TEST(ICDClientStorage, RegistrationsSurviveARestartThroughTheControllerStorageFile) {
  // Has to exist before the first Reopened, as it points TMPDIR at the directory that the
  // instances in this test share.
  testing::ScopedTmpdir tmpdir;
  ICDClientInfo first = registration(5);
  ICDClientInfo second = registration(1);
  second.peerNode = {0x42, 1};
  {
    Reopened controller;
    ASSERT_TRUE(controller.storage.updateFabricList(1).ok());
    ASSERT_TRUE(controller.storage.storeEntry(first).ok());
    ASSERT_TRUE(controller.storage.storeEntry(second).ok());
    // Changes the expected value along with the stored one: the later comparisons want offset 9
    // and a key starting with 0xEE, which proves that the second store won.
    first.offset = 9;
    first.sharedKey.data()[0] = 0xEE;
    ASSERT_TRUE(controller.storage.storeEntry(first).ok()) << "replaces the earlier record";
    ASSERT_TRUE(controller.storage.deleteEntry(second.peerNode).ok());
    EXPECT_EQ(controller.storage.deleteEntry(second.peerNode).code(), 0xD8u);
  }
  Reopened restarted;
  ICDClientInfo read;
  EXPECT_EQ(restarted.storage.getEntry(first.peerNode, read).code(), 0xD8u) << "loaded with its fabric";
  ASSERT_TRUE(restarted.storage.updateFabricList(1).ok());
  ASSERT_TRUE(restarted.storage.getEntry(first.peerNode, read).ok());
  EXPECT_TRUE(sameRegistration(read, first));
  EXPECT_EQ(restarted.storage.getEntry(second.peerNode, read).code(), 0xD8u) << "deleted before the restart";

  // A write that fails keeps the registration as it was, in memory and in the file.
  ICDClientInfo changed = first;
  changed.sharedKey.data()[0] = 0x11;
  // Armed right before the store it should break. The changed key would start with 0x11, so a
  // partial update in memory would show against 0xEE.
  restarted.file.failNextCommit();
  EXPECT_FALSE(restarted.storage.storeEntry(changed).ok());
  ASSERT_TRUE(restarted.storage.getEntry(first.peerNode, read).ok());
  EXPECT_TRUE(sameRegistration(read, first));
  // Opened while restarted is still alive, so this reads what the file holds and not the other
  // instance's memory.
  Reopened again;
  ASSERT_TRUE(again.storage.updateFabricList(1).ok());
  ASSERT_TRUE(again.storage.getEntry(first.peerNode, read).ok());
  EXPECT_TRUE(sameRegistration(read, first));

  ICDClientInfo shortKey = first;
  // One byte less than the full 16 is enough for the record to be refused.
  shortKey.sharedKey.setLength(15);
  EXPECT_EQ(again.storage.storeEntry(shortKey).code(), 0x2Fu);
  ICDClientInfo otherFabric = first;
  otherFabric.peerNode.fabricIndex = 2;
  EXPECT_EQ(again.storage.storeEntry(otherFabric).code(), 0x2Fu) << "a fabric not in the list";
}

TEST(ICDClientStorage, ARecordWithoutItsIndexEntryAndAnEntryWithoutItsRecordAreRemovedAtLoad) {
  testing::ScopedTmpdir tmpdir;
  ICDClientInfo kept = registration(0);
  ICDClientInfo orphan = registration(0);
  orphan.peerNode = {0x42, 1};
  {
    Reopened controller;
    ASSERT_TRUE(controller.storage.updateFabricList(1).ok());
    ASSERT_TRUE(controller.storage.storeEntry(kept).ok());
    ASSERT_TRUE(controller.storage.storeEntry(orphan).ok());
    // What a crash of an older version could leave: the index names `kept` and a node whose
    // record is gone; the record of `orphan` is named by no index entry.
    std::vector<uint8_t> index;
    for (uint64_t node : {kept.peerNode.nodeId, uint64_t{0x43}}) {
      // The index is a run of 8-byte node ids, lowest byte first: 0x43 becomes 43 00 00 00 00 00
      // 00 00, and the two nodes make 16 bytes.
      for (int i = 0; i < 8; ++i) index.push_back(static_cast<uint8_t>(node >> (8 * i)));
    }
    // Writes beneath the client storage, whose memory still holds both entries. The mismatch is
    // met when the next instance loads the fabric.
    ASSERT_TRUE(controller.file.syncSetKeyValue("f/1/icdl", index.data(), static_cast<uint16_t>(index.size())).ok());
  }
  ::platform::logging::LogCapture capture;
  {
    Reopened restarted;
    ASSERT_TRUE(restarted.storage.updateFabricList(1).ok());
    ICDClientInfo read;
    ASSERT_TRUE(restarted.storage.getEntry(kept.peerNode, read).ok());
    EXPECT_TRUE(sameRegistration(read, kept));
    EXPECT_EQ(restarted.storage.getEntry(orphan.peerNode, read).code(), 0xD8u);
    EXPECT_EQ(restarted.storage.getEntry({0x43, 1}, read).code(), 0xD8u);
    // Checks the exact key list: the record of kept and the index remain, and nothing else under
    // the fabric's prefix.
    EXPECT_EQ(restarted.file.syncKeysWithPrefix("f/1/"),
              (std::vector<std::string>{"f/1/icdc/1122334455667788", "f/1/icdl"}));
  }
  EXPECT_TRUE(capture.containsText("Removing the ICD record f/1/icdc/0000000000000042: no index entry names it"));
  EXPECT_TRUE(capture.containsText("Removing the ICD registration of node 0000000000000043 on fabric 1"));
  const std::string file = platform::macos::testing::readFileText(tmpdir.path() + "/chip_tool_config.ini");
  EXPECT_EQ(file.find("icdc/0000000000000042"), std::string::npos) << "the orphan's key is gone from the file";

  Reopened again;
  ::platform::logging::LogCapture quiet;
  // The capture starts after the file was opened, so it covers just this load. A single line would
  // mean that the earlier repair was not saved.
  ASSERT_TRUE(again.storage.updateFabricList(1).ok());
  EXPECT_TRUE(quiet.lines().empty()) << "repaired once for good";
}

TEST(CheckInKeys, GeneratedKeysAreSixteenRandomBytesAndWipedAfterUse) {
  ICDCheckInDelegate delegate;
  SymmetricKeyBuffer first, second;
  ASSERT_TRUE(delegate.GenerateRefreshKey(first).ok());
  ASSERT_TRUE(delegate.GenerateRefreshKey(second).ok());
  EXPECT_EQ(first.length(), 16u);
  EXPECT_NE(bytesOf(first), bytesOf(second));

  // The bytes a key occupied are zero once it is gone.
  alignas(SymmetricKeyBuffer) unsigned char storage[sizeof(SymmetricKeyBuffer)];
  // Builds the copy in a plain byte array, so the memory it occupied can still be searched after
  // the destructor has run.
  auto* key = new (storage) SymmetricKeyBuffer(first);
  // Shows first that the key bytes lie inside the object itself; otherwise the search after
  // destruction would pass without proving anything.
  ASSERT_NE(std::search(storage, storage + sizeof storage, first.bytes().begin(), first.bytes().end()),
            storage + sizeof storage);
  key->~SymmetricKeyBuffer();
  EXPECT_EQ(std::search(storage, storage + sizeof storage, first.bytes().begin(), first.bytes().end()),
            storage + sizeof storage);
  first.wipe();
  EXPECT_EQ(first.length(), 0u);
  // Counts over the whole capacity, because the length is already 0 and would hide bytes left
  // behind.
  EXPECT_EQ(std::count(first.data(), first.data() + SymmetricKeyBuffer::kCapacity, 0), 16);

  ::platform::logging::LogCapture capture;
  // A null sender is tolerated even without Init: the call logs this one message and returns.
  delegate.OnKeyRefreshDone(nullptr, Error());
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"RefreshKeySender is null"});
}

}  // namespace
}  // namespace unified
