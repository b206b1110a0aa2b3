// The OTA provider against the simulated device network in virtual time: the host's offers
// through the adapter, a device's requestor querying, downloading over BDX, applying and
// notifying, what the host is told, and the sender's refusals and time-out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "platform/logging/LogCapture.h"
#include "platform/matter/app/InteractionServer.h"
#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"
#include "platform/matter/ota/OTAImageHeader.h"
#include "platform/matter/system/Clock.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/ota/FileIODelegate.h"
#include "unified-matter-sdk/ota/OTANotificationDelegate.h"
#include "unified-matter-sdk/ota/OTAState.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"

namespace unified {
namespace {

using matter::network::Bytes;
using matter::network::SimulatedDevice;
using matter::network::SimulatedDeviceNetwork;
using matter::system::PlatformMgr;
using testing::onMatterThread;
namespace bdx = matter::bdx;

constexpr uint64_t kControllerNode = 0x1;
constexpr uint64_t kLamp = 0x55;
constexpr uint64_t kPlug = 0x66;

// Image files read from disk; every call's owner is recorded.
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

// What the host is told, one line per notification.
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

// A fixture device with a requestor at version 1, already on the controller's fabric as `node`.
std::string device(const std::string& name, uint64_t node, const std::string& failures = "{}") {
  return R"({"name": ")" + name + R"(", "setupPin": 20202021, "discriminator": 100, "vendorId": 65521,)" +
         R"( "productId": 32769, "transport": "on-network", "otaRequestor": {"softwareVersion": 1},)" +
         R"( "operational": {"nodeId": )" + std::to_string(node) + R"(}, "failures": )" + failures + "}";
}

class OtaScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformMgr().setClock(&clock);
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    ASSERT_TRUE(matter::network::loadSimulatedDevices(
                    R"({"devices": [)" + device("lamp", kLamp, R"({"ReceiveInit": 1})") + "," + device("plug", kPlug) + "]}",
                    devices)
                    .ok());
    network = std::make_unique<SimulatedDeviceNetwork>(std::move(devices));
    matter::network::setDeviceNetwork(network.get());
    facade.setOTANotificationDelegate(&notifications);
    facade.setFileIODelegate(&files);
    ASSERT_TRUE(facade.Init());
    InitDeviceControllerConfig config;
    config.fabricId = 0x1234;
    config.nodeId = kControllerNode;
    std::promise<uint32_t> done;
    adapter.initDeviceController(&facade, &config, [&](uint64_t, uint32_t status, uint64_t) { done.set_value(status); }, 0);
    ASSERT_EQ(done.get_future().get(), 0u);
    onMatterThread([this] {
      for (const auto& d : network->devices()) d->fabrics.front().controllerFabricIndex = facade.impl().commissioner().getFabricIndex();
    });
    image = makeImage(2500, 2, "2.0");
  }
  void TearDown() override {
    facade.Shutdown();
    testing::shutDownControllerFactory();
    PlatformMgr().setClock(nullptr);
    matter::network::setDeviceNetwork(nullptr);
    std::filesystem::remove_all(folder);
  }

  // An image file of exactly `total` bytes for version `version`, written under the folder.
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

  void settle() {
    for (int i = 0; i < 50; ++i) testing::drainMatterThread();
  }

  // The device's journal since the last call.
  std::string journal(const std::string& name) {
    std::string out;
    onMatterThread([&] {
      auto& entries = network->device(name)->journal;
      for (const auto& entry : entries) out += (out.empty() ? "" : " ") + entry;
      entries.clear();
    });
    return out;
  }

  void query(const std::string& name) {
    onMatterThread([&] { ASSERT_TRUE(network->triggerOtaQuery(name).ok()); });
    settle();
  }

  std::string notified() { return std::exchange(notifications.lines, ""); }

  bool hasRecord(uint64_t node) {
    OTANodeState state;
    return GetOTAState().GetNodeState(node, state).ok();
  }

  // Sends one BDX message as `node` would and returns what came back, as "type:payload-hex".
  std::string sendBdx(uint64_t node, bdx::MessageType type, const Bytes& payload) {
    std::string reply;
    onMatterThread([&] {
      const uint8_t fabric = facade.impl().commissioner().getFabricIndex();
      matter::app::interactionServer().onBdxMessage({node, fabric}, static_cast<uint8_t>(type), payload,
                                                     [&](uint8_t t, const Bytes& p) {
                                                       bdx::StatusReport report;
                                                       reply = t == 0x40 && bdx::decodeStatusReport(p, report).ok()
                                                                   ? "status " + std::to_string(report.protocolCode)
                                                                   : "type " + std::to_string(t);
                                                     });
    });
    return reply;
  }

  static Bytes receiveInit(const std::string& designator) {
    bdx::TransferInit init;
    init.maxBlockSize = 4096;
    init.fileDesignator = designator;
    return bdx::encode(init);
  }

  std::string lampDesignator() {
    OTANodeState state;
    EXPECT_TRUE(GetOTAState().GetNodeState(kLamp, state).ok());
    return state.fileDesignator;
  }

  matter::system::ManualClock clock;
  testing::ScopedTmpdir tmpdir;
  std::string folder = tmpdir.path() + "/images";
  std::string imagePath = (std::filesystem::create_directories(folder), folder + "/image.ota");
  DiskFileIO files;
  RecordingNotifications notifications;
  VantraUnifiedMatterDelegate facade;
  VantraExternalDelegateAdapter adapter;
  std::unique_ptr<SimulatedDeviceNetwork> network;
  Bytes image;
};

TEST_F(OtaScenarioTest, OffersDecideEachQueryAndAnAvailableImageIsDownloadedAppliedAndReported) {
  // Nobody offered the plug anything: Busy, and a record with a random token.
  query("plug");
  EXPECT_EQ(journal("plug"), "QueryImage QueryImageResponse 1");
  EXPECT_EQ(notified(), "QueryImage 102 v1");
  OTANodeState fresh;
  ASSERT_TRUE(GetOTAState().GetNodeState(kPlug, fresh).ok());
  EXPECT_NE(fresh.updateToken, (std::array<uint8_t, 32>{})) << "a random token";

  // An available image: 1024, 1024 and a last block of 452, the same bytes, applied and told.
  ASSERT_EQ(offer(kPlug, kDownloadComplete, imagePath), 0u);
  OTANodeState offered;
  ASSERT_TRUE(GetOTAState().GetNodeState(kPlug, offered).ok());
  EXPECT_EQ(offered.fileDesignator, "ota_0000000000000066_FFF1_8001_2.0");
  EXPECT_EQ(offered.bdxUri, "bdx://0000000000000001/ota_0000000000000066_FFF1_8001_2.0");
  EXPECT_EQ(offered.updateToken, fresh.updateToken) << "the record is the same";
  query("plug");
  EXPECT_EQ(journal("plug"),
            "QueryImage QueryImageResponse 0 ReceiveInit ReceiveAccept 1024 Block 1024 Block 1024 BlockEOF 452 "
            "Image verified ApplyUpdateRequest ApplyUpdateResponse 0 0 Applied 2 NotifyUpdateApplied "
            "NotifyUpdateApplied status 0");
  onMatterThread([&] { EXPECT_EQ(network->device("plug")->otaDownloaded, image); });
  EXPECT_EQ(notified(), "QueryImage 102 v1 | ApplyUpdate 102 v2 | UpdateApplied 102 v2");
  EXPECT_FALSE(hasRecord(kPlug)) << "Proceed removes the record";
  EXPECT_EQ(files.owners, (std::set<uint32_t>{kOtaFileOwner}));

  // No candidate: NotAvailable, the record goes and the host hears status 2.
  ASSERT_EQ(offer(kPlug, kNoCandidateFound, ""), 0u);
  query("plug");
  EXPECT_EQ(journal("plug"), "QueryImage QueryImageResponse 2");
  EXPECT_EQ(notified(), "QueryImage 102 v2 | QueryImageFailure 102 2");
  EXPECT_FALSE(hasRecord(kPlug));

  // AwaitNextAction keeps the record for the next apply request.
  ASSERT_EQ(offer(kPlug, kDownloadComplete, imagePath, kAwaitNextAction), 0u);
  query("plug");
  EXPECT_NE(journal("plug").find("ApplyUpdateResponse 1 0"), std::string::npos);
  EXPECT_TRUE(hasRecord(kPlug));
}

TEST_F(OtaScenarioTest, OffersThatCannotBeServedAreAnsweredWithTheirError) {
  struct Row {
    const char* what;
    std::function<uint32_t()> offer;
    uint32_t status;
  };
  std::ofstream(folder + "/junk.ota") << "not an image";
  const Row rows[] = {
      {"an image file that is not there", [&] { return offer(kPlug, 1, folder + "/missing.ota"); }, 0xD8},
      {"a file without an image header", [&] { return offer(kPlug, 1, folder + "/junk.ota"); }, 0x19},
      {"a clear without a record", [&] { return offer(0x77, 0, "", 0, true); }, 0xD8},
      {"a clear of a record", [&] { return offer(kPlug, 1, "", 0, true); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.offer(), row.status);
  }
  EXPECT_FALSE(hasRecord(kPlug));

  // An apply action above 3 is held as 3, which the apply request answers with Failure.
  ASSERT_EQ(offer(kPlug, kDownloadComplete, imagePath, 7), 0u);
  query("plug");
  EXPECT_NE(journal("plug").find("ApplyUpdateResponse status 1"), std::string::npos);
}

TEST_F(OtaScenarioTest, TheSenderServesOnlyThePreparedDeviceItsExpectedFileAndTimesOutInVirtualTime) {
  ASSERT_EQ(offer(kLamp, kDownloadComplete, imagePath), 0u);
  ASSERT_EQ(offer(kPlug, kDownloadComplete, imagePath), 0u);
  // The lamp's requestor is made never to send its init: its transfer stays prepared.
  query("lamp");
  EXPECT_EQ(journal("lamp"), "QueryImage QueryImageResponse 0 ReceiveInit");
  query("plug");
  EXPECT_EQ(journal("plug"), "QueryImage QueryImageResponse 1") << "another node's transfer runs";

  EXPECT_EQ(sendBdx(kPlug, bdx::MessageType::kReceiveInit, receiveInit(lampDesignator())), "status 25")
      << "only the prepared device may start it";
  EXPECT_EQ(sendBdx(kLamp, bdx::MessageType::kReceiveInit, receiveInit("ota_other")), "status 81")
      << "a designator mismatch is refused";
  EXPECT_EQ(notified(), "QueryImage 85 v1 | QueryImage 102 v1 | BdxFailure 85 0xAC");

  // The refusal freed the sender: the next query prepares again, and nothing starts in 300 s.
  ::platform::logging::LogCapture capture;
  query("lamp");
  EXPECT_EQ(journal("lamp"), "QueryImage QueryImageResponse 0 ReceiveInit");
  EXPECT_EQ(sendBdx(kPlug, bdx::MessageType::kBlockQuery, bdx::encodeCounter(0)), "status 25");
  clock.advance(std::chrono::milliseconds(299999));
  settle();
  EXPECT_EQ(notified(), "QueryImage 85 v1");
  clock.advance(std::chrono::milliseconds(1));
  settle();
  EXPECT_EQ(notified(), "BdxFailure 85 0x32");
  EXPECT_TRUE(capture.contains("PrepareForTransfer timeout!"));

  // The block size is capped at 1024 whatever the receiver proposes.
  query("lamp");
  journal("lamp");
  notified();
  EXPECT_EQ(sendBdx(kLamp, bdx::MessageType::kReceiveInit, receiveInit(lampDesignator())), "type 5");
  Bytes reply;
  onMatterThread([&] {
    matter::app::interactionServer().onBdxMessage({kLamp, facade.impl().commissioner().getFabricIndex()},
                                                   static_cast<uint8_t>(bdx::MessageType::kBlockQuery),
                                                   bdx::encodeCounter(0), [&](uint8_t, const Bytes& p) { reply = p; });
  });
  EXPECT_EQ(reply.size(), 4u + 1024u);

  // Offsets are 64-bit: a skip past 4 GiB reads past the end (an empty last block), not at the
  // wrapped offset; one past the signed range is refused as too large.
  EXPECT_EQ(sendBdx(kLamp, bdx::MessageType::kBlockQueryWithSkip, bdx::encode(bdx::BlockQueryWithSkip{1, 1ull << 32})),
            "type 18");
  query("lamp");
  EXPECT_EQ(notified(), "QueryImage 85 v1 | BdxFailure 85 0xAC") << "the same node's query starts afresh";
  journal("lamp");
  EXPECT_EQ(sendBdx(kLamp, bdx::MessageType::kReceiveInit, receiveInit(lampDesignator())), "type 5");
  EXPECT_EQ(sendBdx(kLamp, bdx::MessageType::kBlockQueryWithSkip, bdx::encode(bdx::BlockQueryWithSkip{0, 1ull << 63})),
            "status 18");
}

TEST_F(OtaScenarioTest, ATransferThatCannotBePreparedIsAnsweredBusy) {
  ASSERT_EQ(offer(kPlug, kDownloadComplete, imagePath), 0u);
  ::platform::logging::LogCapture capture;
  onMatterThread([&] { matter::app::interactionServer().start(*network, nullptr); });
  query("plug");
  EXPECT_EQ(journal("plug"), "QueryImage QueryImageResponse 1") << "not UpdateAvailable without an image URI";
  EXPECT_TRUE(capture.contains("exchangMgr is null!"));
  EXPECT_TRUE(hasRecord(kPlug)) << "the offer stands for the next query";

  // A later offer that fails leaves the earlier one in place.
  EXPECT_EQ(offer(kPlug, kDownloadComplete, folder + "/missing.ota"), 0xD8u);
  OTANodeState state;
  ASSERT_TRUE(GetOTAState().GetNodeState(kPlug, state).ok());
  EXPECT_EQ(state.imagePath, imagePath);
}

TEST_F(OtaScenarioTest, DevicesReachOnlyTheProviderClusterOnEndpointZero) {
  struct Row {
    const char* what;
    uint16_t endpoint;
    uint32_t cluster;
    uint32_t command;
    uint32_t status;
  };
  const Row rows[] = {
      {"another cluster on endpoint 0 is refused", 0, 0x28, 0, 0x7E},
      {"the provider cluster elsewhere is served by nobody", 1, 0x29, 0, 0xC3},
      {"an unknown provider command", 0, 0x29, 0x09, 0x81},
      {"a query whose fields do not decode", 0, 0x29, 0x00, 0x85},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    uint32_t status = 0xFFFF;
    onMatterThread([&] {
      matter::app::interactionServer().onInvoke({kPlug, 1}, {row.endpoint, row.cluster, row.command}, {0x18},
                                                 [&](uint32_t s, const Bytes&) { status = s; });
    });
    EXPECT_EQ(status, row.status);
  }
}

}  // namespace
}  // namespace unified
