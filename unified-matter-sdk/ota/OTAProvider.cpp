/*
 * Answers the three OTA commands a device sends by combining its record in the shared OTA state
 * with the BDX sender held here. An image query makes the record if needed, turns its download
 * status into a query status and, for a finished download, prepares the sender before the image is
 * offered. An apply request hands out the stored action and delay, while an applied notice goes to
 * the host and is acknowledged. The handlers work on copies of the record, so an offer the host
 * stores after the copy was taken shows at the next command.
 */
#include "unified-matter-sdk/ota/OTAProvider.h"

#include "platform/matter/core/Logging.h"
#include "unified-matter-sdk/ota/OTANotificationDelegate.h"
#include "unified-matter-sdk/ota/OTAState.h"

namespace unified {
namespace {

using matter::Error;
using matter::app::Status;
namespace provider = matter::app::clusters::OtaSoftwareUpdateProvider;
using provider::OTAQueryStatus;
constexpr const char* kModule = "OTA";
constexpr uint8_t kOtherProtocol = 4;

// Writes the high half of each byte first and keeps leading zeros, so {0x0A, 0xF0} gives "0AF0"
// and a 32-byte update token gives 64 characters.
std::string upperHex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

// For log lines only: "%lX" takes an unsigned long, which has 32 bits on some platforms and would
// then show just the lower half of the node id. Lookups and notices use the full 64-bit value.
unsigned long nodeOf(const matter::app::CommandHandler* commandObj) {
  return static_cast<unsigned long>(commandObj->GetSubjectDescriptor().subject);
}

}  // namespace

// The notification pointer is kept here without ownership, so it has to stay valid until it is
// replaced or set to null. The file access is handed on to the sender; the OTA state takes its own
// through setFileIODelegate.
void OTAProvider::setDelegates(OTANotificationDelegate* notifications, FileIODelegate* fileIO) {
  notifications_ = notifications;
  sender_.setDelegates(notifications, fileIO);
}

void OTAProvider::HandleQueryImage(matter::app::CommandHandler* commandObj,
                                   const matter::app::ConcreteCommandPath& commandPath,
                                   const provider::QueryImage& commandData) {
  if (commandObj == nullptr) {
    MATTER_LOG_ERROR(kModule, "[OTA] HandleQueryImage: commandObj is null");
    return;
  }
  // The node id comes from the command's subject descriptor, not from its payload, and keys
  // everything below: the record, the transfer and the notices to the host.
  const uint64_t nodeId = commandObj->GetSubjectDescriptor().subject;
  const unsigned long node = nodeOf(commandObj);
  MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX] QueryImage(vendorId: 0x%04x, productId: 0x%04x, softwareVersion: %u)",
                      node, commandData.vendorId, commandData.productId, commandData.softwareVersion);
  // Filled by position, so the order must follow the fields of OTAQueryImageInfo. The empty braces
  // are the protocol list, which the loop below fills.
  OTAQueryImageInfo query{commandData.vendorId, commandData.productId, commandData.softwareVersion, {},
                          commandData.hardwareVersion, commandData.requestorCanConsent};
  for (uint64_t protocol : commandData.protocolsSupported) {
    // The comparison is made on the 64-bit value, before narrowing: 2 stays 2 and 7 becomes 4, and
    // 256 becomes 4 too, where a bare cast would turn it into 0, a listed protocol.
    query.protocolsSupported.push_back(protocol <= 3 ? static_cast<uint8_t>(protocol) : kOtherProtocol);
  }
  // The host hears of the query before the record is read, so an offer it stores during this call
  // already counts for the answer. That needs an existing record: on a node's first query
  // ApplyOffer would still return kNotFound here.
  if (notifications_ != nullptr) {
    notifications_->NotifyQueryImage(nodeId, query);
  } else {
    MATTER_LOG_ERROR(kModule, "OTAProvider delegate not set");
  }

  OTANodeState state;
  // A first query makes a record with the default status kDownloading and is therefore answered
  // Busy. An error arises only when no random token could be drawn for a new record.
  if (Error e = GetOTAState().GetOrCreateNodeState(nodeId, state); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "[OTA][N: 0x%lX] QueryImage() -> State error: %u", node, e.code());
    return commandObj->AddStatus(commandPath, Status::kFailure);
  }
  // Status 1 gives UpdateAvailable and 0 gives Busy; 2, 3 and 4 all give NotAvailable. The result
  // is provisional, as a failed preparation below still turns UpdateAvailable into Busy after this
  // status has been logged.
  OTAQueryStatus status = state.downloadStatus == kDownloadComplete ? OTAQueryStatus::kUpdateAvailable
                          : state.downloadStatus == kDownloading    ? OTAQueryStatus::kBusy
                                                                    : OTAQueryStatus::kNotAvailable;
  MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX] QueryImage() -> Download status: %s (%u), Query status: %s (%u)", node,
                      downloadStatusName(state.downloadStatus), state.downloadStatus,
                      queryStatusName(static_cast<uint8_t>(status)), static_cast<unsigned>(status));
  provider::QueryImageResponse response;
  // A delay of 0 leaves the field at its default instead of sending an explicit zero.
  if (state.queryDelay != 0) response.delayedActionTime = state.queryDelay;
  response.userConsentNeeded = false;

  if (status == OTAQueryStatus::kUpdateAvailable) {
    MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX] Initializing BDX transfer", node);
    // Comes before the URI is put into the response, because the device may start its download
    // once it has the answer. The sender gets both the real path and the designator; the device is
    // given only the URI made from the designator.
    const Error prepared = sender_.PrepareForTransfer(commandObj->GetExchangeManager(),
                                                      commandObj->GetSubjectDescriptor().fabricIndex, nodeId,
                                                      state.imagePath, state.fileDesignator);
    if (prepared.code() == matter::errors::kBusy) {
      MATTER_LOG_ERROR(kModule, "[OTA][N: 0x%lX] Another BDX transfer in progress", node);
      // The record stays and the URI, version and token remain unset, so a later query finds the
      // same finished download and tries again. The NotAvailable branch below is not run, as it
      // belongs to the status before this change.
      status = OTAQueryStatus::kBusy;
    } else if (!prepared.ok()) {
      // Without a prepared transfer the device cannot download: it is told to come back later.
      matter::logging::logFailure(kModule, prepared);
      status = OTAQueryStatus::kBusy;
    } else {
      MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX] BDX Transfer initialized:", node);
      MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX]  - Token: %s", node, upperHex(state.updateToken).c_str());
      MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX]  - File path (Actual) : %s", node, state.imagePath.c_str());
      MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX]  - File path (Dummy) : %s", node, state.fileDesignator.c_str());
      MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX]  - Generated URI: %s", node, state.bdxUri.c_str());
      MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX]  - Software version: %s (%u)", node,
                          state.softwareVersionString.c_str(), state.softwareVersion);
      response.imageURI = state.bdxUri;
      response.softwareVersion = state.softwareVersion;
      response.softwareVersionString = state.softwareVersionString;
      response.updateToken = provider::Bytes(state.updateToken.begin(), state.updateToken.end());
    }
  } else if (status == OTAQueryStatus::kNotAvailable) {
    // The next query then starts afresh with a new record and token and is answered Busy until the
    // host makes an offer. An offer sent before that query fails, since ApplyOffer makes no
    // records. The response still carries the delay, taken from the copy.
    GetOTAState().RemoveNodeState(nodeId);
    if (notifications_ != nullptr) notifications_->NotifyOTAQueryImageFailure(nodeId, static_cast<uint8_t>(status));
  }
  response.status = status;
  commandObj->AddResponse(commandPath, provider::kQueryImageResponse, provider::encode(response));
}

// Looks the record up without making one, so a node that has not queried, or whose record was
// removed, gets Failure. The host is told first, even of a request that then fails.
void OTAProvider::HandleApplyUpdateRequest(matter::app::CommandHandler* commandObj,
                                           const matter::app::ConcreteCommandPath& commandPath,
                                           const provider::ApplyUpdateRequest& commandData) {
  if (commandObj == nullptr) {
    MATTER_LOG_ERROR(kModule, "[OTA] HandleApplyUpdateRequest: commandObj is null");
    return;
  }
  const uint64_t nodeId = commandObj->GetSubjectDescriptor().subject;
  const unsigned long node = nodeOf(commandObj);
  MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX] ApplyUpdateRequest(softwareVersion: %u)", node, commandData.newVersion);
  if (notifications_ != nullptr) notifications_->NotifyApplyUpdate(nodeId, {commandData.updateToken, commandData.newVersion});
  OTANodeState state;
  if (Error e = GetOTAState().GetNodeState(nodeId, state); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "[OTA][N: 0x%lX] ApplyUpdateRequest() -> State error: %u", node, e.code());
    return commandObj->AddStatus(commandPath, Status::kFailure);
  }
  MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX] ApplyUpdateRequest() -> Action: %s (%u), delay: %u", node,
                      applyActionName(state.applyAction), state.applyAction, state.applyDelay);
  // ApplyOffer stores the action unchecked, so its range is enforced here, before the cast to the
  // protocol's enum: 0 to 2 pass, 3 and above answer Failure and leave the record in place.
  if (state.applyAction >= kInvalidApplyAction) {
    MATTER_LOG_ERROR(kModule, "[OTA][N: 0x%lX] ApplyUpdateRequest() -> Invalid action: %s (%u)", node,
                     applyActionName(state.applyAction), state.applyAction);
    return commandObj->AddStatus(commandPath, Status::kFailure);
  }
  // Proceed and Discontinue end the exchange, so the same request sent again finds no record and
  // gets Failure. AwaitNextAction keeps the record because the device will ask again. The response
  // below reads the local copy and is unaffected by the removal.
  if (state.applyAction != kAwaitNextAction) GetOTAState().RemoveNodeState(nodeId);
  const provider::ApplyUpdateResponse response{static_cast<provider::OTAApplyUpdateAction>(state.applyAction),
                                               state.applyDelay};
  commandObj->AddResponse(commandPath, provider::kApplyUpdateResponse, provider::encode(response));
}

// Does not touch the OTA state: a Proceed answer has already removed the record, so looking for
// one here would fail in the normal course of an update.
void OTAProvider::HandleNotifyUpdateApplied(matter::app::CommandHandler* commandObj,
                                            const matter::app::ConcreteCommandPath& commandPath,
                                            const provider::NotifyUpdateApplied& commandData) {
  if (commandObj == nullptr) {
    MATTER_LOG_ERROR(kModule, "[OTA] HandleNotifyUpdateApplied: commandObj is null");
    return;
  }
  const uint64_t nodeId = commandObj->GetSubjectDescriptor().subject;
  MATTER_LOG_PROGRESS(kModule, "[OTA][N: 0x%lX] NotifyUpdateApplied(softwareVersion: %u)", nodeOf(commandObj),
                      commandData.softwareVersion);
  if (notifications_ != nullptr) {
    notifications_->NotifyUpdateApplied(nodeId, {commandData.updateToken, commandData.softwareVersion});
  }
  commandObj->AddStatus(commandPath, Status::kSuccess);
}

// Built on the first call, which C++ makes safe against concurrent first calls, and kept until the
// process exits.
OTAProvider& GetOTAProvider() {
  static OTAProvider provider;
  return provider;
}

}  // namespace unified
