/*
 * Keeps one record per node in a vector and turns the host's offers into what the provider sends
 * to devices. A record must first be made by GetOrCreateNodeState, which draws its token;
 * ApplyOffer then fills it, reading the image header through the file delegate and deriving the
 * designator and the BDX URI. Readers get copies, so no pointer into the vector leaves the lock.
 * Methods ending in "Locked" expect the caller to hold the mutex already.
 */
#include "unified-matter-sdk/ota/OTAState.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/core/Logging.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "unified-matter-sdk/ota/FileIODelegate.h"

namespace unified {
namespace {

using matter::Error;
namespace errors = matter::errors;
constexpr const char* kModule = "OTA";
// The parser sees no more than this many bytes, so a header that runs past them reaches it cut
// short.
constexpr size_t kHeaderReadLength = 1024;
constexpr size_t kMaxDesignatorLength = 128;
constexpr size_t kUriBufferSize = 256;

// The value is the index into the list: with four names, 3 gives the last and 4 gives "Unknown".
// The returned pointers are string literals, so they outlive the temporary list.
const char* nameOf(uint8_t value, std::initializer_list<const char*> names) {
  return value < names.size() ? names.begin()[value] : "Unknown";
}

// Logs `error` where it arose and returns it.
Error logged(Error error) {
  matter::logging::logFailure(kModule, error);
  return error;
}

}  // namespace

const char* downloadStatusName(uint8_t status) {
  return nameOf(status, {"Downloading", "DownloadComplete", "DownloadFailed", "NoCandidateFound"});
}
const char* applyActionName(uint8_t action) { return nameOf(action, {"Proceed", "AwaitNextAction", "Discontinue"}); }
const char* queryStatusName(uint8_t status) {
  return nameOf(status, {"UpdateAvailable", "Busy", "NotAvailable", "DownloadProtocolNotSupported"});
}

void OTAState::setFileIODelegate(FileIODelegate* fileIO) {
  std::unique_lock lock(mutex_);
  fileIO_ = fileIO;
}

// Call with mutex_ held and drop the pointer before releasing it: adding or erasing a record can
// move the others in the vector.
OTANodeState* OTAState::findLocked(uint64_t nodeId) {
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [nodeId](const OTANodeState& s) { return s.nodeId == nodeId; });
  return it == nodes_.end() ? nullptr : &*it;
}

Error OTAState::GetNodeState(uint64_t nodeId, OTANodeState& out) {
  std::unique_lock lock(mutex_);
  const OTANodeState* state = findLocked(nodeId);
  if (state == nullptr) return Error(errors::kNotFound);
  out = *state;
  return Error();
}

// Lookup and insertion share one lock, so two concurrent calls for the same node cannot both add a
// record.
Error OTAState::GetOrCreateNodeState(uint64_t nodeId, OTANodeState& out) {
  std::unique_lock lock(mutex_);
  OTANodeState* state = findLocked(nodeId);
  if (state == nullptr) {
    OTANodeState created;
    created.nodeId = nodeId;
    // Drawn before the record is added, so a failure leaves no record with an all-zero token
    // behind.
    if (Error e = matter::crypto::drbgGetBytes(created.updateToken); !e.ok()) return e;
    nodes_.push_back(created);
    // Taken after push_back, since growing the vector moves its elements.
    state = &nodes_.back();
  }
  out = *state;
  return Error();
}

Error OTAState::RemoveNodeState(uint64_t nodeId) {
  std::unique_lock lock(mutex_);
  const auto removed = std::erase_if(nodes_, [nodeId](const OTANodeState& s) { return s.nodeId == nodeId; });
  return removed == 0 ? Error(errors::kNotFound) : Error();
}

void OTAState::ClearAllStates() {
  std::unique_lock lock(mutex_);
  nodes_.clear();
}

Error OTAState::ParseImageHeader(const std::string& path, matter::ota::OTAImageHeader& header) {
  std::unique_lock lock(mutex_);
  return parseImageHeaderLocked(path, header);
}

// Separate from ParseImageHeader because ApplyOffer already holds the mutex, which cannot be
// locked twice by one thread. For the same reason the file delegate must not call back into this
// object from any of the calls below.
Error OTAState::parseImageHeaderLocked(const std::string& path, matter::ota::OTAImageHeader& header) {
  if (fileIO_ == nullptr) return logged(Error(errors::kInvalidArgument));
  if (!fileIO_->FileExists(kOtaFileOwner, path)) return logged(Error(errors::kNotFound));
  if (!fileIO_->FileOpen(kOtaFileOwner, path, false)) return logged(Error(errors::kOpenFileFailed));
  std::vector<uint8_t> head;
  if (!fileIO_->FileRead(kOtaFileOwner, path, 0, head, kHeaderReadLength, nullptr)) {
    // Keeps the path from staying open after a failed read; the result is ignored because the read
    // error is the one returned.
    fileIO_->FileClose(kOtaFileOwner, path);
    return logged(Error(errors::kReadFileFailed));
  }
  // Closed before parsing, so a header the parser rejects leaves no open file.
  if (!fileIO_->FileClose(kOtaFileOwner, path)) return logged(Error(errors::kInternal));
  return matter::ota::parseOTAImageHeader(head, header);
}

Error OTAState::ApplyOffer(const OtaOffer& offer, uint64_t providerNodeId) {
  std::unique_lock lock(mutex_);
  OTANodeState* state = findLocked(offer.nodeId);
  if (state == nullptr) return logged(Error(errors::kNotFound));
  const unsigned long node = static_cast<unsigned long>(offer.nodeId);
  // Changes go to a copy that replaces the record only at the end, because formatting the
  // designator or making the URI can still fail after the image fields are set.
  OTANodeState updated = *state;
  if (!offer.imagePath.empty()) {
    matter::ota::OTAImageHeader header;
    if (Error e = parseImageHeaderLocked(offer.imagePath, header); !e.ok()) {
      MATTER_LOG_ERROR(kModule, "[OTA][N: 0x%lX] Failed to parse OTA image header: %s", node, e.text().c_str());
      return e;
    }
    MATTER_LOG_PROGRESS(kModule, "Image Vendor ID : %u", header.vendorId);
    MATTER_LOG_PROGRESS(kModule, "Image Product ID : %u", header.productId);
    MATTER_LOG_PROGRESS(kModule, "Image SoftwareVersion : %u", header.softwareVersion);
    MATTER_LOG_PROGRESS(kModule, "Image SoftwareVersion String : %s", header.softwareVersionString.c_str());
    MATTER_LOG_PROGRESS(kModule, "Image Payload Size : %08X%08X", static_cast<unsigned>(header.payloadSize >> 32),
                        static_cast<unsigned>(header.payloadSize & 0xFFFFFFFFu));
    updated.imagePath = offer.imagePath;
    updated.softwareVersion = header.softwareVersion;
    updated.softwareVersionString = header.softwareVersionString;
    char designator[kMaxDesignatorLength];
    // For node 0x1122, vendor 0xFFF1, product 0x8000 and version "1.0" this gives
    // "ota_0000000000001122_FFF1_8000_1.0".
    const int length = std::snprintf(designator, sizeof designator, "ota_%016" PRIX64 "_%04X_%04X_%s", offer.nodeId,
                                     header.vendorId, header.productId, header.softwareVersionString.c_str());
    // snprintf returns the length it needed, so 128 or more means the name was cut. The fixed part
    // takes 31 characters, which leaves 96 for the version string beside the terminating zero.
    if (length < 0 || static_cast<size_t>(length) >= kMaxDesignatorLength) {
      MATTER_LOG_ERROR(kModule, "[OTA][N: 0x%lX] Failed to format OTA dummy file path", node);
      return Error(errors::kInvalidArgument);
    }
    updated.fileDesignator = designator;
    if (Error e = matter::bdx::makeURI(providerNodeId, updated.fileDesignator, kUriBufferSize, updated.bdxUri); !e.ok()) {
      MATTER_LOG_ERROR(kModule, "[OTA][N: 0x%lX] Failed to generate BDX URI: %s", node, e.text().c_str());
      return e;
    }
  }
  // Reached with or without an image path; without one the record keeps its earlier image,
  // designator and URI. A status of 9 is stored as 4, which an image query answers with
  // NotAvailable.
  updated.downloadStatus = std::min<uint8_t>(offer.downloadStatus, kDownloadStatusUnknown);
  updated.queryDelay = offer.queryDelay;
  // Stored as given, unlike the status; HandleApplyUpdateRequest refuses values of 3 and above.
  updated.applyAction = offer.applyAction;
  updated.applyDelay = offer.applyDelay;
  *state = std::move(updated);
  return Error();
}

OTAState& GetOTAState() {
  static OTAState state;
  return state;
}

}  // namespace unified
