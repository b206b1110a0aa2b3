#pragma once

// Serves one OTA image at a time over BDX as the sender, driven by the receiving device: it is
// prepared by an image query (for that device and its image), waits up to 300 s for the device's
// receive init, accepts it when the designator is the expected one and answers each block query
// with up to 1024 bytes read through the file access. A transfer it refuses (a status report
// sent) ends at once. Every failure after preparation reaches the host as a BDX transfer failure.

#include <cstdint>
#include <string>

#include "platform/matter/bdx/TransferFacilitator.h"
#include "platform/matter/controller/Session.h"

namespace unified {

class OTANotificationDelegate;
class FileIODelegate;

// Only on the Matter thread.
class BdxOtaSender final : public matter::bdx::Responder {
 public:
  static constexpr uint16_t kMaxBlockSize = 1024;
  static constexpr matter::bdx::Milliseconds kTimeout{300000};
  static constexpr matter::bdx::Milliseconds kPollInterval{50};

  ~BdxOtaSender() override;

  // The host's notifications and the file access (not owned; either may be null).
  void setDelegates(OTANotificationDelegate* notifications, FileIODelegate* fileIO) {
    notifications_ = notifications;
    fileIO_ = fileIO;
  }

  // Prepares the transfer of `imagePath` to `nodeId` on `fabricIndex` under `fileDesignator`.
  // kUninitialized without exchange manager; while prepared: kBusy for another node (or another
  // fabric while in progress), a fresh start for the same node, kInternal otherwise.
  matter::Error PrepareForTransfer(matter::messaging::ExchangeManager* exchangeManager, uint8_t fabricIndex,
                                   uint64_t nodeId, const std::string& imagePath, const std::string& fileDesignator);

  // Takes BDX messages only from the prepared node on the prepared fabric; any other peer is
  // answered with a status report (responder busy) and the transfer is left as it is.
  void onBdxMessage(const matter::messaging::ExchangeContext& exchange, uint8_t messageType,
                    const std::vector<uint8_t>& payload) override;

  // Ends a prepared transfer without telling the host (stack teardown); nothing when none is.
  void Shutdown() {
    if (prepared_) reset(matter::Error());
  }

 private:
  void HandleTransferSessionOutput(matter::bdx::TransferSession::OutputEvent& event) override;
  void onInitReceived(const matter::bdx::TransferInit& init);
  void onBlockQuery(uint64_t bytesToSkip);
  void reject(matter::bdx::StatusCode code);
  // Ends the transfer; with an error the host is told first.
  void reset(matter::Error error);
  static void onPrepareTimeout(void* context);

  bool prepared_ = false;
  bool inProgress_ = false;
  uint8_t fabricIndex_ = 0;
  bool nodeKnown_ = false;
  uint64_t nodeId_ = 0;
  matter::messaging::ExchangeManager* exchangeManager_ = nullptr;
  std::string imagePath_;
  std::string fileDesignator_;
  // 64-bit, so images past 4 GiB are read at the right place.
  uint64_t offset_ = 0;
  OTANotificationDelegate* notifications_ = nullptr;
  FileIODelegate* fileIO_ = nullptr;
};

}  // namespace unified
