/*
 * Connects the RPC layer to the Matter stack: the constructor binds method ids to handlers, init
 * starts the stack and tearDown shuts it down. The respond helpers turn a status into an empty
 * success or an error, or size a message and send it as the answer. Messages that answer no
 * request go out through indicate. All of these send through manager(), so the service needs its
 * manager before they run.
 */
#include "matter-daemon/NorvoMatterService.h"

#include <pb_encode.h>

#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/proto/OpenEnum.h"

namespace matterd {
namespace {

// The peer's service that receives indications.
constexpr std::uint32_t kPeerServiceId = 3;
// This id belongs to the peer's service, so it does not clash with method 22 registered below for
// calls coming the other way.
constexpr std::uint16_t kCheckInCompleteIndication = 22;

}  // namespace

NorvoMatterService::NorvoMatterService()
    : NorvoMatterService(std::make_unique<unified::VantraExternalDelegateAdapter>()) {}

NorvoMatterService::NorvoMatterService(
    std::unique_ptr<unified::VantraExternalDelegateAdapter> adapter)
    : Service(kServiceId), adapter_(std::move(adapter)) {
  rpc::logInfo(kLogTag, "Constructing service");
  // The peer's method ids, in the order of their table.
  registerMethod(1, &NorvoMatterService::handleInitDeviceController);
  registerMethod(2, &NorvoMatterService::handlePair);
  registerMethod(3, &NorvoMatterService::handleUnpairDevice);
  registerMethod(4, &NorvoMatterService::handleSendCommand);
  // The ids have gaps (5 to 9, and 14), so each is written out; renumbering one would take the
  // peer's calls to the wrong handler.
  registerMethod(10, &NorvoMatterService::handleTrustStoreAction);
  registerMethod(11, &NorvoMatterService::handleSetWiFiCredentials);
  registerMethod(12, &NorvoMatterService::handleStopPairing);
  registerMethod(13, &NorvoMatterService::handleWriteAttributes);
  registerMethod(15, &NorvoMatterService::handleResolveNodeAddress);
  registerMethod(16, &NorvoMatterService::handleGetNodeConnectedAddress);
  registerMethod(17, &NorvoMatterService::handleCreateReadClient);
  registerMethod(18, &NorvoMatterService::handleDestroyReadClient);
  registerMethod(19, &NorvoMatterService::handleAttestationVerdict);
  registerMethod(20, &NorvoMatterService::handleOfferOtaImage);
  registerMethod(21, &NorvoMatterService::handleSetRevocationSets);
  registerMethod(22, &NorvoMatterService::handleGetNodeConfig);
  registerMethod(23, &NorvoMatterService::handleSetNodeConfig);
}

NorvoMatterService::~NorvoMatterService() = default;

rpc::RpcResult NorvoMatterService::init() {
  rpc::logInfo(kLogTag, "Initializing service");
  // Both delegates are members passed by address, set before Init so that they are in place while
  // the stack starts. The service must outlive the stack's use of them.
  facade_.setOTANotificationDelegate(&otaDelegate_);
  facade_.setFileIODelegate(&fileIO_);
  return facade_.Init() ? 0 : 1;
}

void NorvoMatterService::tearDown() {
  rpc::logInfo(kLogTag, "Tearing down Matter stack");
  facade_.Shutdown();
}

void NorvoMatterService::respondStatus(const rpc::RpcHeader& header, std::uint32_t status) {
  if (status == 0) {
    const NorvoMatter_Empty empty = NorvoMatter_Empty_init_zero;
    // The size is 0 because a message with no fields set encodes to no bytes.
    manager()->send(header, nullptr, NorvoMatter_Empty_fields, &empty, 0);
    return;
  }
  manager()->sendError(header, rpc::origin::service, status);
}

// True means the answer has already been sent, so the caller must stop there or the same request
// would be answered twice.
bool NorvoMatterService::respondIfError(const rpc::RpcHeader& header, std::uint32_t status) {
  if (status == 0) {
    return false;
  }
  respondStatus(header, status);
  return true;
}

// The status should be non-zero: 0 would answer a missing result with the empty success.
bool NorvoMatterService::respondIfMissing(const rpc::RpcHeader& header, const void* result,
                                          std::uint32_t status) {
  if (result != nullptr) {
    return false;
  }
  respondStatus(header, status);
  return true;
}

void NorvoMatterService::respondMessage(const rpc::RpcHeader& header, const pb_msgdesc_t* fields,
                                        const void* message) {
  std::size_t size = 0;
  // Sizing runs the encoder without output, so a message that cannot be encoded is found before
  // anything is sent, and the peer gets an error in place of the answer.
  if (!pb_get_encoded_size(&size, fields, message)) {
    rpc::logError(kLogTag, "Could not size the answer to message %u",
                  static_cast<unsigned>(header.messageId));
    respondStatus(header, matter::errors::kInternal);
    return;
  }
  manager()->send(header, nullptr, fields, message, size);
}

rpc::RpcResult NorvoMatterService::indicate(std::uint16_t methodId, const pb_msgdesc_t* fields,
                                            const void* message) {
  std::size_t size = 0;
  if (!pb_get_encoded_size(&size, fields, message)) {
    rpc::logError(kLogTag, "Could not size indication %u", static_cast<unsigned>(methodId));
    return rpc::result::encodingFailed;
  }
  return manager()->indicate(kPeerServiceId, methodId, fields, message, size);
}

unified::StatusCallback NorvoMatterService::answerByStatus(const rpc::RpcHeader& header) {
  // The header is copied, so the callback can run after the caller's own header is gone. The
  // service is held as a bare pointer and must still exist then.
  return [this, header](std::uint64_t, std::uint32_t status) { respondStatus(header, status); };
}

void NorvoMatterService::OnCheckInComplete(const unified::CheckInInfo& info) {
  NorvoMatter_CheckInCompleteIndication indication = NorvoMatter_CheckInCompleteIndication_init_zero;
  indication.peer_node_id = info.peerNodeId;
  indication.check_in_node_id = info.checkInNodeId;
  indication.start_counter = info.startCounter;
  indication.offset = info.offset;
  indication.monitored_subject = info.monitoredSubject;
  setOpenEnum(indication.client_type, info.clientType);
  // The result is dropped: an indication that cannot be sized is logged inside indicate and not
  // tried again here.
  indicate(kCheckInCompleteIndication, NorvoMatter_CheckInCompleteIndication_fields, &indication);
}

}  // namespace matterd
