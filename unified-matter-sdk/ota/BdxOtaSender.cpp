/*
 * Hands one OTA image to one device, block by block, at the device's own pace. PrepareForTransfer
 * stores the peer and the image, registers for BDX messages and starts a timer; onBdxMessage
 * filters out other peers and feeds the base, whose session events come back through
 * HandleTransferSessionOutput. The init is checked against the expected designator, then each
 * block query opens the file, reads at offset_ and closes it again. Refusals go through reject,
 * and the transfer's end goes through reset, which clears the state for the next one.
 */
#include "unified-matter-sdk/ota/BdxOtaSender.h"

#include <limits>

#include "platform/matter/core/Logging.h"
#include "platform/matter/system/PlatformManager.h"
#include "unified-matter-sdk/ota/FileIODelegate.h"
#include "unified-matter-sdk/ota/OTANotificationDelegate.h"

namespace unified {
namespace {

using matter::Error;
using matter::bdx::TransferSession;
namespace bdx = matter::bdx;
namespace errors = matter::errors;
using matter::system::PlatformMgr;
constexpr const char* kModule = "BDX";
constexpr size_t kMaxDesignatorLength = 255;

}  // namespace

BdxOtaSender::~BdxOtaSender() {
  // The timer holds a raw pointer to this object and must not fire after it is gone.
  if (prepared_) PlatformMgr().cancelTimer(onPrepareTimeout, this);
}

Error BdxOtaSender::PrepareForTransfer(matter::messaging::ExchangeManager* exchangeManager, uint8_t fabricIndex,
                                       uint64_t nodeId, const std::string& imagePath,
                                       const std::string& fileDesignator) {
  if (exchangeManager == nullptr) {
    MATTER_LOG_ERROR(kModule, "exchangMgr is null!");
    return Error(errors::kUninitialized);
  }
  // Example: while node 5 on fabric 1 is being served, another call for node 5 on fabric 1 ends
  // the old transfer and starts afresh, whereas node 6, or node 5 on fabric 2, gets kBusy and the
  // running transfer goes on.
  if (prepared_) {
    const bool sameNode = nodeKnown_ && nodeId_ == nodeId;
    if (inProgress_ && sameNode && fabricIndex_ == fabricIndex) {
      // Reports the abandoned transfer to the host as a failure, then falls through to the normal
      // setup below.
      reset(Error(errors::kInternal));
    } else if (!sameNode || inProgress_) {
      return Error(errors::kBusy);
    } else {
      return Error(errors::kInternal);
    }
  }
  fabricIndex_ = fabricIndex;
  nodeId_ = nodeId;
  nodeKnown_ = true;
  exchangeManager_ = exchangeManager;
  imagePath_ = imagePath;
  fileDesignator_ = fileDesignator;
  offset_ = 0;
  prepared_ = true;
  inProgress_ = true;
  if (Error e = exchangeManager_->registerUnsolicitedBdxHandler(this); !e.ok()) {
    // Clears the state without a notification, since the caller learns of the failure from the
    // returned error.
    reset(Error());
    return e;
  }
  if (Error e = Responder::PrepareForTransfer(bdx::kReceiverDrive, kMaxBlockSize, kTimeout, kPollInterval); !e.ok()) {
    reset(Error());
    return e;
  }
  return PlatformMgr().startTimer(kTimeout, onPrepareTimeout, this);
}

// The device sent no init in time. The error makes reset tell the host, and the sender is free
// again.
void BdxOtaSender::onPrepareTimeout(void* context) {
  auto* self = static_cast<BdxOtaSender*>(context);
  MATTER_LOG_ERROR(kModule, "PrepareForTransfer timeout!");
  self->reset(Error(errors::kTimeout));
}

void BdxOtaSender::onBdxMessage(const matter::messaging::ExchangeContext& exchange, uint8_t messageType,
                                const std::vector<uint8_t>& payload) {
  // Node and fabric must both match, because a node id is unique only within its fabric.
  if (!prepared_ || exchange.peer.nodeId != nodeId_ || exchange.peer.fabricIndex != fabricIndex_) {
    MATTER_LOG_ERROR(kModule, "BDX message from unexpected node 0x%016llX refused",
                     static_cast<unsigned long long>(exchange.peer.nodeId));
    if (exchange.send) {
      exchange.send(static_cast<uint8_t>(bdx::MessageType::kStatusReport),
                    bdx::encodeStatusReport(bdx::kResponderBusy));
    }
    return;
  }
  Responder::onBdxMessage(exchange, messageType, payload);
}

void BdxOtaSender::HandleTransferSessionOutput(TransferSession::OutputEvent& event) {
  using Type = TransferSession::OutputEventType;
  switch (event.type) {
    case Type::kMsgToSend: {
      // Without an exchange there is no way to answer the device, so the transfer ends instead of
      // waiting.
      if (!exchange() || !exchange()->send) {
        MATTER_LOG_ERROR(kModule, "SendMessage failed: %s", Error(errors::kIncorrectState).text().c_str());
        return reset(Error(errors::kIncorrectState));
      }
      exchange()->send(static_cast<uint8_t>(event.messageType), event.message);
      // A status report from this side refuses the transfer: it ends here, so the sender is
      // free for the next query instead of waiting with no timer left.
      if (event.messageType == bdx::MessageType::kStatusReport) reset(Error(errors::kInternal));
      return;
    }
    case Type::kInitReceived:
      // The prepare timer covers only the wait for the init; later stalls arrive as
      // kTransferTimeout from the session.
      PlatformMgr().cancelTimer(onPrepareTimeout, this);
      return onInitReceived(event.init);
    // A plain query is a query that skips nothing, so both kinds share one path.
    case Type::kQueryReceived: return onBlockQuery(0);
    case Type::kQueryWithSkipReceived: return onBlockQuery(event.bytesToSkip);
    // The device has confirmed the last block. This is the success ending, and reset sends no
    // failure to the host.
    case Type::kAckEOFReceived: return reset(Error());
    case Type::kStatusReceived:
      MATTER_LOG_ERROR(kModule, "Got StatusReport %x", event.statusCode);
      return reset(Error(errors::kInternal));
    case Type::kInternalError:
      MATTER_LOG_ERROR(kModule, "InternalError");
      return reset(Error(errors::kInternal));
    case Type::kTransferTimeout:
      MATTER_LOG_ERROR(kModule, "Transfer timed out");
      return reset(Error(errors::kTimeout));
    case Type::kNone:
    case Type::kAckReceived:
      return;
  }
  MATTER_LOG_ERROR(kModule, "Unsupported event type");
}

void BdxOtaSender::onInitReceived(const bdx::TransferInit& init) {
  // The limit itself is refused: 254 characters is the longest designator that passes.
  if (init.fileDesignator.size() >= kMaxDesignatorLength) {
    MATTER_LOG_ERROR(kModule, "Cannot store file designator with length = %d", static_cast<int>(init.fileDesignator.size()));
    return reject(bdx::kFileDesignatorUnknown);
  }
  MATTER_LOG_PROGRESS(kModule, "InitReceived - FileDesignator : %s", init.fileDesignator.c_str());
  if (init.fileDesignator != fileDesignator_) {
    MATTER_LOG_ERROR(kModule, "AcceptTransfer failed - FileDesignator mismatch : %s : %s", fileDesignator_.c_str(),
                     init.fileDesignator.c_str());
    return reject(bdx::kFileDesignatorUnknown);
  }
  if (Error e = transfer().acceptTransfer(bdx::kReceiverDrive, init.maxBlockSize, init.maxLength); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "AcceptTransfer failed: %s", e.text().c_str());
    return reject(bdx::kFileDesignatorUnknown);
  }
  // The device may begin partway into the image; the first block query reads from here. Set only
  // after the session accepted the transfer.
  offset_ = init.startOffset;
}

void BdxOtaSender::onBlockQuery(uint64_t bytesToSkip) {
  if (fileIO_ == nullptr) return reject(bdx::kStatusUnknown);
  // The file is open only for the length of one query, so each path out below has to close it.
  if (!fileIO_->FileOpen(kOtaFileOwner, imagePath_, false)) {
    MATTER_LOG_ERROR(kModule, "OTA file open failed");
    return reject(bdx::kFileDesignatorUnknown);
  }
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The first test keeps the subtraction in the second from wrapping, and the sum is never formed
  // before it is known to fit a signed 64-bit offset.
  if (bytesToSkip > kMaxOffset || offset_ > kMaxOffset - bytesToSkip) {
    fileIO_->FileClose(kOtaFileOwner, imagePath_);
    MATTER_LOG_ERROR(kModule, "Seek offset too large");
    return reject(bdx::kLengthTooLarge);
  }
  // With offset_ at 1024 and 512 bytes to skip, reading starts at 1536.
  const uint64_t offset = offset_ + bytesToSkip;
  const uint16_t blockSize = transfer().transferBlockSize();
  std::vector<uint8_t> block;
  bool endOfFile = false;
  if (!fileIO_->FileRead(kOtaFileOwner, imagePath_, offset, block, blockSize, &endOfFile)) {
    MATTER_LOG_ERROR(kModule, "OTA file read failed");
    fileIO_->FileClose(kOtaFileOwner, imagePath_);
    return reject(bdx::kFileDesignatorUnknown);
  }
  const uint64_t length = transfer().transferLength();
  // A short block, a reached transfer length or the file's own end marks the last block; length 0
  // switches the length test off. With 1024-byte blocks, a 2500-byte image read from 0 gives 1024,
  // 1024 and 452, and the 452 is last for being short. A 2048-byte image ends on a full block,
  // where the end-of-file flag or the length has to tell.
  const bool last = block.size() < blockSize || (length > 0 && offset + block.size() >= length) || endOfFile;
  // Moves past the bytes actually read, skip included, so the next query continues there.
  offset_ = offset + block.size();
  if (!fileIO_->FileClose(kOtaFileOwner, imagePath_)) {
    MATTER_LOG_ERROR(kModule, "OTA file close failed");
    return reject(bdx::kFileDesignatorUnknown);
  }
  if (Error e = transfer().prepareBlock(block, last); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "PrepareBlock failed: %s", e.text().c_str());
    return reject(bdx::kStatusUnknown);
  }
}

// Only aborts the session. The state is cleared once the resulting status report comes through
// HandleTransferSessionOutput and has been sent, which needs the exchange still in place.
void BdxOtaSender::reject(bdx::StatusCode code) { transfer().abortTransfer(code); }

void BdxOtaSender::reset(Error error) {
  // Comes before the clearing below, which would wipe the node id the host is given.
  if (!error.ok() && notifications_ != nullptr) notifications_->NotifyBdxTransferFailure(nodeKnown_ ? nodeId_ : 0, error.code());
  if (prepared_) PlatformMgr().cancelTimer(onPrepareTimeout, this);
  prepared_ = false;
  inProgress_ = false;
  ResetTransfer();
  exchange().reset();
  imagePath_.clear();
  fileDesignator_.clear();
  offset_ = 0;
  // Unregistering needs the pointer, so it is cleared only afterwards; a null one means there is
  // nothing to unregister from.
  if (exchangeManager_ != nullptr) exchangeManager_->unregisterUnsolicitedBdxHandler(this);
  exchangeManager_ = nullptr;
  nodeKnown_ = false;
  nodeId_ = 0;
}

}  // namespace unified
