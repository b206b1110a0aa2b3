#pragma once
// The attestation trust store: the product attestation authority (PAA) certificates of the
// directory the peer names, loaded and unloaded on the peer's request, and looked up by subject
// key identifier when the stack attests a device.
//
// Thread safety: safe for concurrent use. The peer's requests set the directory on the main
// thread while loads and lookups run on the Matter thread; one mutex guards the directory and
// the list, and is not held while the files are read.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"
#include "unified-matter-sdk/credentials/TrustStoreDelegate.h"

namespace matterd {

class TrustStore final : public unified::TrustStoreDelegate {
 public:
  // Replaces the directory that later loads read. The loaded certificates stay as they are.
  void setDirectory(std::string directory);

  // Reads the directory's PAA certificates (DER files named "*.der", of at most 600 bytes, that
  // pass the stack's PAA format check, in name order) and makes them the loaded list. With no
  // directory set it only warns and succeeds, leaving the list unchanged. A directory that cannot
  // be read is logged and returns kOpenFileFailed, leaving the list unchanged.
  matter::Error loadCertificates();

  // Empties the list.
  void unloadCertificates();

  // unloadCertificates, then loadCertificates; the latter's result.
  matter::Error reloadCertificates();

  // The number of loaded certificates.
  std::size_t certificateCount() const;

  // True with the DER of the first loaded certificate whose subject key identifier equals
  // `skid`; false (and `certificate` unchanged) when there is none, nothing is loaded, or `skid`
  // is empty.
  bool findPaaBySkid(const std::vector<std::uint8_t>& skid,
                     std::vector<std::uint8_t>& certificate) override;

 private:
  mutable std::mutex mutex_;
  // Protected by mutex_.
  std::string directory_;
  std::vector<std::vector<std::uint8_t>> certificates_;
};

}  // namespace matterd
