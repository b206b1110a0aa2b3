// The OTA provider against the simulated device network in virtual time: the host's offers
// through the adapter, a device's requestor querying, downloading over BDX, applying and
// notifying, what the host is told, and the sender's refusals and time-out.

#include <gtest/gtest.h>

#include "platform/logging/LogCapture.h"
#include "platform/matter/app/InteractionServer.h"
#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/ota/OTAState.h"
#include "unified-matter-sdk/tests/OtaProviderFixture.h"

namespace unified {
namespace {

using matter::network::Bytes;
using matter::network::SimulatedDevice;
using matter::network::SimulatedDeviceNetwork;
using matter::system::PlatformMgr;
using testing::onMatterThread;
namespace bdx = matter::bdx;

constexpr uint64_t kLamp = 0x55;
constexpr uint64_t kPlug = 0x66;

// A fixture device with a requestor at version 1, already on the controller's fabric as `node`.
std::string device(const std::string& name, uint64_t node, const std::string& failures = "{}") {
  return R"({"name": ")" + name + R"(", "setupPin": 20202021, "discriminator": 100, "vendorId": 65521,)" +
         R"( "productId": 32769, "transport": "on-network", "otaRequestor": {"softwareVersion": 1},)" +
         R"( "operational": {"nodeId": )" + std::to_string(node) + R"(}, "failures": )" + failures + "}";
}

class OtaScenarioTest : public testing::OtaProviderTest {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    ASSERT_TRUE(matter::network::loadSimulatedDevices(
                    R"({"devices": [)" + device("lamp", kLamp, R"({"ReceiveInit": 1})") + "," + device("plug", kPlug) + "]}",
                    devices)
                    .ok());
    network = std::make_unique<SimulatedDeviceNetwork>(std::move(devices));
    startController(network.get());
    onMatterThread([this] {
      for (const auto& d : network->devices()) d->fabrics.front().controllerFabricIndex = facade.impl().commissioner().getFabricIndex();
    });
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

  std::unique_ptr<SimulatedDeviceNetwork> network;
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

  EXPECT_EQ(sendBdx(kPlug, bdx::MessageType::kReceiveInit, receiveInit(designatorOf(kLamp))), "status 25")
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
  EXPECT_EQ(sendBdx(kLamp, bdx::MessageType::kReceiveInit, receiveInit(designatorOf(kLamp))), "type 5");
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
  EXPECT_EQ(sendBdx(kLamp, bdx::MessageType::kReceiveInit, receiveInit(designatorOf(kLamp))), "type 5");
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
                                                 [&](const matter::network::InvokeAnswer& a) { status = a.status; });
    });
    EXPECT_EQ(status, row.status);
  }
}

}  // namespace
}  // namespace unified
