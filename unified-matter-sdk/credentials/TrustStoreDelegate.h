#pragma once

#include <cstdint>
#include <vector>

namespace unified {

// The daemon's store of product attestation authority certificates. Called on the Matter thread.
class TrustStoreDelegate {
 public:
  virtual ~TrustStoreDelegate() = default;
  // True and the DER of the PAA whose subject key identifier is `skid`; false when none is known.
  virtual bool findPaaBySkid(const std::vector<uint8_t>& skid, std::vector<uint8_t>& certificate) = 0;
};

// The 20-byte subject key identifier of a DER certificate; false when it has none or is not a
// certificate. Safe on any thread.
bool extractSubjectKeyId(const std::vector<uint8_t>& certificate, std::vector<uint8_t>& skid);

}  // namespace unified
