#pragma once

// The OTA state of the provider: one record per node with the host's offer (download status,
// image file, delays, apply action), what the image header says, the BDX file designator and
// URI and the update token. Process-wide, guarded by one read-write lock that every operation
// takes exclusively.

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/ota/OTAImageHeader.h"

namespace unified {

class FileIODelegate;

enum DownloadStatus : uint8_t {
  kDownloading = 0,
  kDownloadComplete = 1,
  kDownloadFailed = 2,
  kNoCandidateFound = 3,
  kDownloadStatusUnknown = 4,
};
enum ApplyAction : uint8_t { kProceed = 0, kAwaitNextAction = 1, kDiscontinue = 2, kInvalidApplyAction = 3 };

// The texts of the logs: "Downloading", ...; "Proceed", ...; "UpdateAvailable", ...; "Unknown"
// for any other value.
const char* downloadStatusName(uint8_t status);
const char* applyActionName(uint8_t action);
const char* queryStatusName(uint8_t status);

struct OTANodeState {
  uint64_t nodeId = 0;
  uint8_t downloadStatus = kDownloading;
  std::string imagePath;
  std::string fileDesignator;
  std::string bdxUri;
  uint32_t softwareVersion = 0;
  std::string softwareVersionString;
  std::array<uint8_t, 32> updateToken{};
  uint32_t queryDelay = 0;
  uint8_t applyAction = kProceed;
  uint32_t applyDelay = 0;
};

// What the host offers one node.
struct OtaOffer {
  uint64_t nodeId = 0;
  uint8_t downloadStatus = kDownloading;  // values above 4 are stored as 4
  std::string imagePath;                   // empty: only the status, delays and action change
  uint32_t queryDelay = 0;
  uint8_t applyAction = kProceed;
  uint32_t applyDelay = 0;
};

// Safe for concurrent use (the provider uses it on the Matter thread).
class OTAState {
 public:
  // The file access used to read image headers (not owned; null: offers of an image fail).
  void setFileIODelegate(FileIODelegate* fileIO);

  // A copy of the node's record; kNotFound when it has none.
  matter::Error GetNodeState(uint64_t nodeId, OTANodeState& out);
  // A copy of the node's record, made first (downloading, a fresh random token) when it has none.
  matter::Error GetOrCreateNodeState(uint64_t nodeId, OTANodeState& out);
  // kNotFound when the node has no record.
  matter::Error RemoveNodeState(uint64_t nodeId);
  void ClearAllStates();
  // Stores `offer` in the node's existing record; with an image path the image header is read
  // first and the designator and BDX URI (for `providerNodeId`) made. On any failure the record
  // keeps its previous offer. kNotFound without a record; the header's and file access's errors.
  matter::Error ApplyOffer(const OtaOffer& offer, uint64_t providerNodeId);
  // Reads the header of the image file at `path` through the file access (owner 42, the first
  // 1024 bytes): kInvalidArgument without file access, kNotFound for a missing file,
  // kOpenFileFailed, kReadFileFailed, kInternal when closing fails, the parser's error.
  matter::Error ParseImageHeader(const std::string& path, matter::ota::OTAImageHeader& header);

 private:
  OTANodeState* findLocked(uint64_t nodeId);
  matter::Error parseImageHeaderLocked(const std::string& path, matter::ota::OTAImageHeader& header);

  std::shared_mutex mutex_;
  std::vector<OTANodeState> nodes_;  // Protected by mutex_
  FileIODelegate* fileIO_ = nullptr;  // Protected by mutex_
};

// The process's OTA state.
OTAState& GetOTAState();

}  // namespace unified
