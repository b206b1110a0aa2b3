#pragma once
// A controller serving OTA images for a test, in virtual time: the facade and adapter over a
// private TMPDIR with image files read from disk, what the host is told recorded line by line,
// image files of a chosen size, and the host's offers through the adapter. The device network is
// the test's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/ota/OTAImageHeader.h"
#include "platform/matter/system/Clock.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/ota/FileIODelegate.h"
#include "unified-matter-sdk/ota/OTANotificationDelegate.h"
#include "unified-matter-sdk/ota/OTAState.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"

namespace unified::testing {

using Bytes = std::vector<uint8_t>;

// Image files read from disk; every call's owner is recorded. Called on the Matter thread.
class DiskFileIO final : public FileIODelegate {
 public:
  bool FileOpen(uint32_t owner, const std::string& path, bool) override { return note(owner) && std::filesystem::exists(path); }
  bool FileWrite(uint32_t owner, const std::string&, std::span<const uint8_t>) override {
    note(owner);
    return false;  // the OTA code never writes
  }
  bool FileRead(uint32_t owner, const std::string& path, uint64_t offset, std::vector<uint8_t>& out, size_t maxLength,
                bool* endOfFile) override {
    note(owner);
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t start = std::min<uint64_t>(offset, all.size());
    const size_t length = std::min(all.size() - start, maxLength == 0 ? all.size() : maxLength);
    out.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(start + length));
    if (endOfFile != nullptr) *endOfFile = start + length == all.size();
    return true;
  }
  bool FileClose(uint32_t owner, const std::string&) override { return note(owner); }
  bool FileExists(uint32_t owner, const std::string& path) override { return note(owner) && std::filesystem::exists(path); }
  std::set<uint32_t> owners;

 private:
  bool note(uint32_t owner) {
    owners.insert(owner);
    return true;
  }
};

// What the host is told, one line per notification. Called on the Matter thread; read by the
// test between steps that wait for that thread.
class RecordingNotifications final : public OTANotificationDelegate {
 public:
  uint32_t NotifyQueryImage(uint64_t node, const OTAQueryImageInfo& q) override {
    return add("QueryImage " + std::to_string(node) + " v" + std::to_string(q.softwareVersion));
  }
  uint32_t NotifyApplyUpdate(uint64_t node, const OTAUpdateInfo& u) override {
    return add("ApplyUpdate " + std::to_string(node) + " v" + std::to_string(u.softwareVersion));
  }
  uint32_t NotifyUpdateApplied(uint64_t node, const OTAUpdateInfo& u) override {
    return add("UpdateApplied " + std::to_string(node) + " v" + std::to_string(u.softwareVersion));
  }
  uint32_t NotifyOTAQueryImageFailure(uint64_t node, uint8_t status) override {
    return add("QueryImageFailure " + std::to_string(node) + " " + std::to_string(status));
  }
  uint32_t NotifyBdxTransferFailure(uint64_t node, uint32_t error) override {
    char line[64];
    std::snprintf(line, sizeof line, "BdxFailure %llu 0x%X", static_cast<unsigned long long>(node), error);
    return add(line);
  }
  std::string lines;

 private:
  uint32_t add(const std::string& line) {
    lines += (lines.empty() ? "" : " | ") + line;
    return 0;
  }
};

// The controller (node `kControllerNode` of fabric 0x1234) runs from startController() to
// TearDown(); the stack's clock is `clock`, virtual, for the fixture's whole life.
class OtaProviderTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kControllerNode = 0x1;

  OtaProviderTest() { matter::system::PlatformMgr().setClock(&clock); }

  // Installs `network` (not owned; it must outlive the test) and brings the controller up on it.
  void startController(matter::network::DeviceNetwork* network) {
    matter::network::setDeviceNetwork(network);
    facade.setOTANotificationDelegate(&notifications);
    facade.setFileIODelegate(&files);
    ASSERT_TRUE(facade.Init());
    InitDeviceControllerConfig config;
    config.fabricId = 0x1234;
    config.nodeId = kControllerNode;
    std::promise<uint32_t> done;
    adapter.initDeviceController(&facade, &config, [&](uint64_t, uint32_t status, uint64_t) { done.set_value(status); }, 0);
    ASSERT_EQ(done.get_future().get(), 0u);
    image = makeImage(2500, 2, "2.0");
  }
  void TearDown() override {
    facade.Shutdown();
    shutDownControllerFactory();
    matter::system::PlatformMgr().setClock(nullptr);
    matter::network::setDeviceNetwork(nullptr);
    std::filesystem::remove_all(folder);
  }

  // Lets the Matter thread run what was posted and what that posts in turn (timers that virtual
  // time made due, device replies).
  void settle() {
    for (int i = 0; i < 50; ++i) drainMatterThread();
  }

  // The controller's index of its fabric.
  uint8_t fabricIndex() {
    uint8_t index = 0;
    onMatterThread([&] { index = facade.impl().commissioner().getFabricIndex(); });
    return index;
  }

  // An image file of exactly `total` bytes for version `version`, written at imagePath.
  Bytes makeImage(size_t total, uint32_t version, const std::string& versionString) {
    matter::ota::OTAImageHeader header;
    header.vendorId = 0xFFF1;
    header.productId = 0x8001;
    header.softwareVersion = version;
    header.softwareVersionString = versionString;
    Bytes probe;
    EXPECT_TRUE(matter::ota::encodeOTAImage(header, Bytes(1000), probe).ok());
    Bytes payload(total - (probe.size() - 1000));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    Bytes out;
    EXPECT_TRUE(matter::ota::encodeOTAImage(header, payload, out).ok());
    EXPECT_EQ(out.size(), total);
    std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
  }

  // Offers through the adapter and waits for the answer's status.
  uint32_t offer(uint64_t node, uint8_t kind, const std::string& path, uint8_t applyAction = 0, bool clear = false) {
    OtaOfferConfig config;
    config.nodeId = node;
    config.kind = kind;
    config.imagePath = path;
    config.applyAction = applyAction;
    config.clear = clear;
    std::promise<uint32_t> done;
    adapter.offerOtaImage(&facade, &config, [&](uint64_t, uint32_t status) { done.set_value(status); }, 0);
    return done.get_future().get();
  }

  // What the host was told since the last call.
  std::string notified() {
    std::string lines;
    onMatterThread([&] { lines = std::exchange(notifications.lines, ""); });
    return lines;
  }

  bool hasRecord(uint64_t node) {
    OTANodeState state;
    return GetOTAState().GetNodeState(node, state).ok();
  }

  // The file designator the node's offer tells it to request.
  std::string designatorOf(uint64_t node) {
    OTANodeState state;
    EXPECT_TRUE(GetOTAState().GetNodeState(node, state).ok());
    return state.fileDesignator;
  }

  // A receive init for `designator`, proposing blocks larger than the sender's.
  static Bytes receiveInit(const std::string& designator) {
    matter::bdx::TransferInit init;
    init.maxBlockSize = 4096;
    init.fileDesignator = designator;
    return matter::bdx::encode(init);
  }

  matter::system::ManualClock clock;
  ScopedTmpdir tmpdir;
  std::string folder = tmpdir.path() + "/images";
  std::string imagePath = (std::filesystem::create_directories(folder), folder + "/image.ota");
  DiskFileIO files;
  RecordingNotifications notifications;
  VantraUnifiedMatterDelegate facade;
  VantraExternalDelegateAdapter adapter;
  Bytes image;
};

}  // namespace unified::testing
