// The OTA provider reached over real UDP on loopback: a second exchange manager plays the devices
// on sessions that mirror the controller's, and the controller's device traffic hands what they
// start to the process's interaction server, where the unified layer's provider is registered.
// Strangers to a prepared transfer are refused without disturbing it, and a transfer that never
// starts ends at the sender's time-out in virtual time, after which the node is served again.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/logging/LogCapture.h"
#include "platform/matter/app/InteractionServer.h"
#include "platform/matter/app/clusters/OtaSoftwareUpdateProvider.h"
#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/network/ip/DeviceTraffic.h"
#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/InteractionMessages.h"
#include "platform/matter/network/ip/testing/LoopbackDevice.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"
#include "unified-matter-sdk/tests/OtaProviderFixture.h"

namespace unified {
namespace {

using namespace std::chrono_literals;
using matter::ip::Exchange;
using matter::ip::Message;
using matter::ip::SessionHandle;
using matter::ip::testing::ask;
using testing::onMatterThread;
namespace bdx = matter::bdx;
namespace im = matter::ip::im;
namespace provider = matter::app::clusters::OtaSoftwareUpdateProvider;

constexpr uint64_t kLamp = 0x55;
constexpr uint64_t kPlug = 0x66;
constexpr auto kStatusReport = static_cast<uint8_t>(bdx::MessageType::kStatusReport);

class OtaOverIpTest : public testing::OtaProviderTest {
 protected:
  void SetUp() override {
    // The process's network carries no devices: they all come over UDP.
    startController(&emptyNetwork);
    matter::ip::testing::routeDeviceTraffic(controllerSide, traffic);
    onMatterThread([this] { traffic.setHandler(&matter::app::interactionServer()); });
  }
  void TearDown() override {
    onMatterThread([this] { traffic.setHandler(nullptr); });
    deviceSide.stop();
    OtaProviderTest::TearDown();
  }

  // A session of `node` on the controller's fabric index `fabric` (0: the controller's own).
  SessionHandle join(uint64_t node, uint8_t fabric = 0) {
    return matter::ip::testing::mirrorSession(controllerSide, deviceSide, kControllerNode, node,
                                              fabric != 0 ? fabric : fabricIndex());
  }

  // A QueryImage from a requestor at version 1 over `session`; nullopt unless a successful
  // response that decodes came back.
  std::optional<provider::QueryImageResponse> query(SessionHandle session) {
    provider::QueryImage request;
    request.vendorId = 0xFFF1;
    request.productId = 0x8001;
    request.softwareVersion = 1;
    request.protocolsSupported = {static_cast<uint64_t>(provider::OTADownloadProtocol::kBDXSynchronous)};
    auto exchange = deviceSide.newExchange(session);
    const Message answer = ask(*exchange, matter::ip::kInteractionModelProtocol, im::kInvokeRequest,
                               im::encodeInvokeRequest({0, provider::kClusterId, provider::kQueryImage},
                                                       provider::encode(request), false));
    im::InvokeResult result;
    provider::QueryImageResponse response;
    if (answer.header.opcode != im::kInvokeResponse || !im::decodeInvokeResponse(answer.payload, result).ok() ||
        result.status != im::kSuccess || !provider::decode(result.fields, response).ok()) {
      return std::nullopt;
    }
    return response;
  }

  // The BDX status code of `answer`, or nullopt when it is no BDX status report.
  static std::optional<uint16_t> bdxStatusOf(const Message& answer) {
    bdx::StatusReport report;
    if (answer.header.protocolId != matter::ip::kSecureChannelProtocol || answer.header.opcode != kStatusReport ||
        !bdx::decodeStatusReport(answer.payload, report).ok()) {
      return std::nullopt;
    }
    return report.protocolCode;
  }

  matter::network::SimulatedDeviceNetwork emptyNetwork;
  matter::ip::ExchangeManager deviceSide;
  matter::ip::ExchangeManager controllerSide;
  // Destroyed first: it stops the controller's manager before what its threads use goes.
  matter::ip::DeviceTraffic traffic{controllerSide, {}};
};

TEST_F(OtaOverIpTest, AnInitFromANodeOrFabricNotPreparedIsRefusedAndThePreparedTransferGoesOn) {
  ASSERT_EQ(offer(kLamp, kDownloadComplete, imagePath), 0u);
  const SessionHandle lamp = join(kLamp);
  const auto response = query(lamp);
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, provider::OTAQueryStatus::kUpdateAvailable);
  const std::string designator = designatorOf(kLamp);
  EXPECT_EQ(response->imageURI, "bdx://0000000000000001/" + designator);

  // Each stranger asks for the lamp's own file, on its own exchange, before the lamp starts.
  const struct {
    const char* who;
    SessionHandle session;
  } strangers[] = {{"another node of the fabric", join(kPlug)},
                   {"the lamp's node id on another fabric", join(kLamp, static_cast<uint8_t>(fabricIndex() + 1))}};
  for (const auto& stranger : strangers) {
    SCOPED_TRACE(stranger.who);
    auto exchange = deviceSide.newExchange(stranger.session);
    EXPECT_EQ(bdxStatusOf(ask(*exchange, matter::ip::kBdxProtocol, static_cast<uint8_t>(bdx::MessageType::kReceiveInit),
                              receiveInit(designator))),
              bdx::kResponderBusy);
  }

  // The lamp's transfer was left as it was: accepted, blocks of at most 1024 bytes, the image.
  auto transfer = deviceSide.newExchange(lamp);
  Message m = ask(*transfer, matter::ip::kBdxProtocol, static_cast<uint8_t>(bdx::MessageType::kReceiveInit),
                  receiveInit(designator));
  ASSERT_EQ(m.header.opcode, static_cast<uint8_t>(bdx::MessageType::kReceiveAccept)) << "status " << bdxStatusOf(m).value_or(0);
  bdx::TransferAccept accept;
  ASSERT_TRUE(bdx::decode(m.payload, accept).ok());
  EXPECT_EQ(accept.maxBlockSize, 1024u);
  Bytes downloaded;
  std::vector<size_t> blocks;
  for (uint32_t counter = 0; blocks.size() < 10; ++counter) {
    m = ask(*transfer, matter::ip::kBdxProtocol, static_cast<uint8_t>(bdx::MessageType::kBlockQuery),
            bdx::encodeCounter(counter));
    bdx::Block block;
    ASSERT_TRUE(bdx::decode(m.payload, block).ok()) << "opcode " << int{m.header.opcode};
    EXPECT_EQ(block.counter, counter);
    blocks.push_back(block.data.size());
    downloaded.insert(downloaded.end(), block.data.begin(), block.data.end());
    if (m.header.opcode == static_cast<uint8_t>(bdx::MessageType::kBlockEOF)) {
      ASSERT_TRUE(transfer->send(matter::ip::kBdxProtocol, static_cast<uint8_t>(bdx::MessageType::kBlockAckEOF),
                                 bdx::encodeCounter(counter))
                      .ok());
      ASSERT_TRUE(transfer->waitForAck(5s).ok());
      break;
    }
    ASSERT_EQ(m.header.opcode, static_cast<uint8_t>(bdx::MessageType::kBlock));
  }
  EXPECT_EQ(blocks, (std::vector<size_t>{1024, 1024, 452}));
  EXPECT_EQ(downloaded, image);
  EXPECT_EQ(notified(), "QueryImage 85 v1") << "no transfer failed";
}

TEST_F(OtaOverIpTest, ATransferThatNeverStartsEndsAtTheTimeOutAndItsNodeIsServedAgain) {
  ASSERT_EQ(offer(kLamp, kDownloadComplete, imagePath), 0u);
  ASSERT_EQ(offer(kPlug, kDownloadComplete, imagePath), 0u);
  const SessionHandle lamp = join(kLamp), plug = join(kPlug);
  const auto statusOf = [&](SessionHandle session) {
    const auto response = query(session);
    return response ? static_cast<int>(response->status) : -1;
  };
  // The lamp is told where its image is and never asks for it.
  ASSERT_EQ(statusOf(lamp), static_cast<int>(provider::OTAQueryStatus::kUpdateAvailable));
  ::platform::logging::LogCapture capture;
  clock.advance(299999ms);
  settle();
  EXPECT_EQ(statusOf(plug), static_cast<int>(provider::OTAQueryStatus::kBusy)) << "the lamp's transfer still holds the sender";
  EXPECT_EQ(notified(), "QueryImage 85 v1 | QueryImage 102 v1");

  clock.advance(1ms);
  settle();
  EXPECT_EQ(notified(), "BdxFailure 85 0x32");
  EXPECT_TRUE(capture.contains("PrepareForTransfer timeout!"));

  // The sender is free: the lamp's next query is answered with its image again, and served.
  ASSERT_EQ(statusOf(lamp), static_cast<int>(provider::OTAQueryStatus::kUpdateAvailable));
  auto transfer = deviceSide.newExchange(lamp);
  EXPECT_EQ(ask(*transfer, matter::ip::kBdxProtocol, static_cast<uint8_t>(bdx::MessageType::kReceiveInit),
                receiveInit(designatorOf(kLamp)))
                .header.opcode,
            static_cast<uint8_t>(bdx::MessageType::kReceiveAccept));
}

}  // namespace
}  // namespace unified
