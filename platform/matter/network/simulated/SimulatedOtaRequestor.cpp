/*
 * Runs a simulated device's firmware update as a chain of callbacks on one shared query object,
 * from asking for an image to confirming the installed version. Requests go out through invoke()
 * or sendBdx(), and their answers come back as posted tasks that enter the next handler method.
 * The token and version from the query answer stay on the object for the later requests, as do the
 * blocks received so far. No list owns a query: a pending answer callback or an armed retry timer
 * holds the reference, so a step that sends and arms nothing ends the chain.
 */
#include "platform/matter/network/simulated/SimulatedOtaRequestor.h"

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/core/Logging.h"
#include "platform/matter/datamodel/OtaProviderMessages.h"
#include "platform/matter/ota/OTAImageHeader.h"
#include "platform/matter/system/ScheduleLambda.h"

namespace matter::network {
namespace {

namespace provider = app::clusters::OtaSoftwareUpdateProvider;
constexpr const char* kModule = "SimNet";

// One query and what follows it. Kept alive by the answers it waits for.
struct OtaQuery : std::enable_shared_from_this<OtaQuery> {
  // Device and controller are plain pointers, so both must outlive the pending answers and the
  // retry timer.
  SimulatedDevice* device = nullptr;
  IncomingInteractionHandler* controller = nullptr;
  ScopedNodeId self;
  Bytes updateToken;
  uint32_t newVersion = 0;
  Bytes image;
  std::shared_ptr<OtaQuery> waiting;  // holds the query while its retry timer is armed

  // Journals `what` on the device (and logs it); the failure the fixture injects for it.
  Error step(const std::string& what) {
    MATTER_LOG_PROGRESS(kModule, "%s OTA: %s", device->name.c_str(), what.c_str());
    return device->receive(what);
  }

  // Moving `waiting` into a local breaks the query's reference to itself, while the local keeps
  // the object alive until query() has returned.
  static void onRetryTimer(void* context) {
    auto* query = static_cast<OtaQuery*>(context);
    std::shared_ptr<OtaQuery> keep = std::move(query->waiting);
    keep->query();
  }

  // The answer is copied into a posted task, so `answered` runs after the current call has unwound
  // even if the controller replies from inside onInvoke(). The captured reference keeps the query
  // alive until then.
  void invoke(uint32_t command, Bytes fields, void (OtaQuery::*answered)(uint32_t, const Bytes&)) {
    auto keep = shared_from_this();
    controller->onInvoke(self, {0, provider::kClusterId, command}, fields,
                         [keep, answered](const InvokeAnswer& answer) {
                           system::scheduleLambda(
                               [keep, answered, answer] { ((*keep).*answered)(answer.status, answer.fields); });
                         });
  }

  void sendBdx(bdx::MessageType type, const Bytes& payload) {
    auto keep = shared_from_this();
    controller->onBdxMessage(self, static_cast<uint8_t>(type), payload, [keep](uint8_t replyType, const Bytes& reply) {
      system::scheduleLambda([keep, replyType, reply] { keep->onBdx(static_cast<bdx::MessageType>(replyType), reply); });
    });
  }

  void query() {
    if (!step("QueryImage").ok()) return;
    provider::QueryImage request;
    request.vendorId = device->vendorId;
    request.productId = device->productId;
    request.softwareVersion = device->softwareVersion;
    request.protocolsSupported = {static_cast<uint64_t>(provider::OTADownloadProtocol::kBDXSynchronous)};
    request.requestorCanConsent = false;
    invoke(provider::kQueryImage, provider::encode(request), &OtaQuery::onQueryImageResponse);
  }

  void onQueryImageResponse(uint32_t status, const Bytes& fields) {
    provider::QueryImageResponse response;
    if (status != 0) return (void)step("QueryImage failed " + std::to_string(status));
    if (!provider::decode(fields, response).ok()) return (void)step("QueryImageResponse undecodable");
    step("QueryImageResponse " + std::to_string(static_cast<unsigned>(response.status)));
    // The test is for presence, not value: a delayedActionTime of 120 waits 120000 ms, and a given
    // 0 waits 0 ms instead of the device's own interval. Without otaQueryAfterMs a Busy answer
    // falls through to the status check below and ends the query.
    if (response.status == provider::OTAQueryStatus::kBusy && device->otaQueryAfterMs) {
      // A requestor that queries by itself asks again later: after the delay it was given, else
      // after its own interval.
      const uint64_t delayMs = response.delayedActionTime ? uint64_t{*response.delayedActionTime} * 1000
                                                          : uint64_t{*device->otaQueryAfterMs};
      // The timer gets only a raw pointer, so without this reference the query would be destroyed
      // when the current task ends.
      waiting = shared_from_this();
      system::PlatformMgr().startTimer(system::Milliseconds(delayMs), onRetryTimer, this);
      return;
    }
    uint64_t providerNode = 0;
    std::string designator;
    if (response.status != provider::OTAQueryStatus::kUpdateAvailable || !response.imageURI ||
        !bdx::parseURI(*response.imageURI, providerNode, designator).ok()) {
      return;
    }
    // The response is local to this call, so what ApplyUpdateRequest and NotifyUpdateApplied send
    // later is saved now; an absent token becomes empty and an absent version 0.
    updateToken = response.updateToken.value_or(Bytes{});
    newVersion = response.softwareVersion.value_or(0);
    if (!step("ReceiveInit").ok()) return;
    bdx::TransferInit init;
    // With the receiver driving, the device asks for each block itself, which is why onBdx()
    // answers an accept or a block with a BlockQuery.
    init.transferControl = bdx::kReceiverDrive | bdx::kProtocolVersion;
    init.maxBlockSize = device->otaMaxBlockSize;
    init.fileDesignator = designator;
    sendBdx(bdx::MessageType::kReceiveInit, bdx::encode(init));
  }

  void onBdx(bdx::MessageType type, const Bytes& payload) {
    bdx::TransferAccept accept;
    bdx::Block block;
    bdx::StatusReport report;
    switch (type) {
      case bdx::MessageType::kReceiveAccept:
        if (!bdx::decode(payload, accept).ok()) return (void)step("ReceiveAccept undecodable");
        step("ReceiveAccept " + std::to_string(accept.maxBlockSize));
        return sendBdx(bdx::MessageType::kBlockQuery, bdx::encodeCounter(0));
      case bdx::MessageType::kBlock:
      case bdx::MessageType::kBlockEOF: {
        const bool last = type == bdx::MessageType::kBlockEOF;
        if (!bdx::decode(payload, block).ok()) return (void)step("Block undecodable");
        step((last ? "BlockEOF " : "Block ") + std::to_string(block.data.size()));
        image.insert(image.end(), block.data.begin(), block.data.end());
        // The next request follows the counter just received: block 0 leads to a query for 1.
        if (!last) return sendBdx(bdx::MessageType::kBlockQuery, bdx::encodeCounter(block.counter + 1));
        sendBdx(bdx::MessageType::kBlockAckEOF, bdx::encodeCounter(block.counter));
        return downloaded();
      }
      case bdx::MessageType::kStatusReport: {
        char line[32];
        // The decode runs before protocolCode is read, and an undecodable report is journaled as
        // 0xFFFF.
        std::snprintf(line, sizeof line, "StatusReport 0x%02X",
                      bdx::decodeStatusReport(payload, report).ok() ? report.protocolCode : 0xFFFFu);
        step(line);
        return;
      }
      default:
        step("BDX unexpected " + std::to_string(static_cast<unsigned>(type)));
    }
  }

  void downloaded() {
    // Stored before verification, so an invalid image can still be inspected on the device and in
    // the download file.
    device->otaDownloaded = image;
    if (!device->otaDownloadPath.empty()) {
      std::ofstream(device->otaDownloadPath, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    if (!ota::verifyOTAImage(image)) return (void)step("Image invalid");
    step("Image verified");
    if (!step("ApplyUpdateRequest").ok()) return;
    invoke(provider::kApplyUpdateRequest, provider::encode(provider::ApplyUpdateRequest{updateToken, newVersion}),
           &OtaQuery::onApplyUpdateResponse);
  }

  void onApplyUpdateResponse(uint32_t status, const Bytes& fields) {
    provider::ApplyUpdateResponse response;
    if (status != 0 || !provider::decode(fields, response).ok()) {
      return (void)step("ApplyUpdateResponse status " + std::to_string(status));
    }
    step("ApplyUpdateResponse " + std::to_string(static_cast<unsigned>(response.action)) + " " +
                    std::to_string(response.delayedActionTime));
    // Any other action ends the query here, with the software version unchanged.
    if (response.action != provider::OTAApplyUpdateAction::kProceed) return;
    // Set before the notification, so a failure injected for NotifyUpdateApplied still leaves the
    // device on the new version.
    device->softwareVersion = newVersion;
    step("Applied " + std::to_string(newVersion));
    if (!step("NotifyUpdateApplied").ok()) return;
    invoke(provider::kNotifyUpdateApplied, provider::encode(provider::NotifyUpdateApplied{updateToken, newVersion}),
           &OtaQuery::onNotifyAnswered);
  }

  void onNotifyAnswered(uint32_t status, const Bytes&) {
    step("NotifyUpdateApplied status " + std::to_string(status));
  }
};

}  // namespace

void startOtaQuery(SimulatedDevice& device, IncomingInteractionHandler& controller) {
  auto query = std::make_shared<OtaQuery>();
  query->device = &device;
  query->controller = &controller;
  // The device must have at least one fabric, since front() on an empty container is undefined.
  const SimulatedDevice::Fabric& fabric = device.fabrics.front();
  query->self = {fabric.nodeId, fabric.controllerFabricIndex};
  // This first step runs inside the caller's call, not from a posted task. The query must already
  // be owned by a shared_ptr, because invoke() calls shared_from_this().
  query->query();
}

}  // namespace matter::network
