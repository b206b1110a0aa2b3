/*
 * Keeps a list of DER certificates in memory, filled from one directory, and searches it by
 * subject key identifier. A directory has to be set before a load has anything to read, and a
 * lookup sees just what the last completed load left. The directory and the list share one mutex,
 * which each method takes for short copies, moves or searches, so a load works on its own copy of
 * the path and its own result list.
 */
#include "matter-daemon/TrustStore.h"

#include <algorithm>
#include <utility>

#include "matter-daemon/HexText.h"
#include "matter-daemon/rpc/Log.h"
#include "platform/matter/credentials/DerTrustStoreLoader.h"

namespace matterd {
namespace {

constexpr const char* kTag = "TrustStore";

}  // namespace

void TrustStore::setDirectory(std::string directory) {
  std::lock_guard lock(mutex_);
  directory_ = std::move(directory);
}

matter::Error TrustStore::loadCertificates() {
  std::string directory;
  {
    std::lock_guard lock(mutex_);
    directory = directory_;
  }
  rpc::logInfo(kTag, "Loading trust store certificates from %s", directory.c_str());
  if (directory.empty()) {
    rpc::logWarn(kTag, "Trust store path is empty, cannot load certificates");
    return matter::Error();
  }
  // Filled without the lock, so a lookup during a slow read still searches the current list. A
  // failed read returns before certificates_ is touched.
  std::vector<std::vector<std::uint8_t>> loaded;
  if (const matter::Error e = matter::credentials::loadPaaCertificates(directory, loaded); !e.ok()) {
    rpc::logError(kTag, "Could not read the trust store directory %s: %s", directory.c_str(),
                  e.text().c_str());
    return e;
  }
  rpc::logInfo(kTag, "Loaded %zu PAA certificates", loaded.size());
  std::lock_guard lock(mutex_);
  certificates_ = std::move(loaded);
  return matter::Error();
}

void TrustStore::unloadCertificates() {
  rpc::logInfo(kTag, "Unloading trust store certificates");
  std::lock_guard lock(mutex_);
  certificates_.clear();
}

// The two steps lock separately: lookups between them find nothing, and the list stays empty if
// the load fails or no directory is set.
matter::Error TrustStore::reloadCertificates() {
  unloadCertificates();
  return loadCertificates();
}

std::size_t TrustStore::certificateCount() const {
  std::lock_guard lock(mutex_);
  return certificates_.size();
}

bool TrustStore::findPaaBySkid(const std::vector<std::uint8_t>& skid,
                               std::vector<std::uint8_t>& certificate) {
  std::lock_guard lock(mutex_);
  if (certificates_.empty()) {
    rpc::logWarn(kTag, "No PAA certificates loaded in trust store");
    return false;
  }
  if (skid.empty()) {
    rpc::logWarn(kTag, "Invalid SKID provided");
    return false;
  }
  rpc::logInfo(kTag, "Looking for PAA certificate with SKID: %s", upperHex(skid, ":").c_str());
  // Parses each certificate again on every lookup. One whose identifier cannot be extracted counts
  // as no match, and the search goes on.
  const auto match = std::find_if(certificates_.begin(), certificates_.end(), [&](const auto& der) {
    std::vector<std::uint8_t> candidate;
    return unified::extractSubjectKeyId(der, candidate) && candidate == skid;
  });
  if (match == certificates_.end()) {
    rpc::logInfo(kTag, "No matching PAA certificate found for given SKID");
    return false;
  }
  certificate = *match;
  return true;
}

}  // namespace matterd
