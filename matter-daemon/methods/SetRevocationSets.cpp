// Method 21: replace the revocation sets, answered at once on the main thread.

#include <string>
#include <vector>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/RequestFields.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

// Logs one set's fields, absent ones as empty text, and returns its share of the memory total.
std::size_t logRevocationSet(const NorvoMatter_RevocationSet& set) {
  const char* tag = NorvoMatterService::kLogTag;
  const std::string keyId = textOf(set.issuer_subject_key_id);
  const std::string name = textOf(set.issuer_name);
  const std::string signer = textOf(set.crl_signer_cert);
  rpc::logInfo(tag, "issuerSubjectKeyId: %s", keyId.c_str());
  rpc::logInfo(tag, "issuerName: %s", name.c_str());
  // The 3 counts one terminating zero for each of the three texts. With "AB", "CN=x" and "C" this
  // gives 2 + 4 + 1 + 3 = 10; two serial numbers of two characters then add 3 each, for 16.
  std::size_t size = keyId.size() + name.size() + signer.size() + 3;
  for (pb_size_t i = 0; i < set.revoked_serial_numbers_count; ++i) {
    const std::string serial = textOf(set.revoked_serial_numbers[i]);
    rpc::logInfo(tag, "revokedSerialNumbers[%zu]: %s", static_cast<std::size_t>(i), serial.c_str());
    size += serial.size() + 1;
  }
  rpc::logInfo(tag, "crlSignerCert: %s", signer.c_str());
  rpc::logInfo(tag, "crlSignerDelegator: %s", textOf(set.crl_signer_delegator).c_str());
  // An absent delegator adds nothing, while one that is present but empty still adds 1 for its
  // terminator.
  if (set.crl_signer_delegator != nullptr) {
    size += textOf(set.crl_signer_delegator).size() + 1;
  }
  return size;
}

// Builds the set that is kept after the request, apart from the decoded message, which lasts only
// as long as the handler.
RevocationSet copyRevocationSet(const NorvoMatter_RevocationSet& set) {
  RevocationSet copy{textOf(set.issuer_subject_key_id), textOf(set.issuer_name), {},
                     textOf(set.crl_signer_cert), std::nullopt};
  for (pb_size_t i = 0; i < set.revoked_serial_numbers_count; ++i) {
    copy.revokedSerialNumbers.push_back(textOf(set.revoked_serial_numbers[i]));
  }
  // The delegator stays `nullopt` when absent and gets a value when present, even an empty one.
  // The other texts do not keep that difference.
  if (set.crl_signer_delegator != nullptr) {
    copy.crlSignerDelegator = set.crl_signer_delegator;
  }
  return copy;
}

}  // namespace

rpc::RpcResult NorvoMatterService::handleSetRevocationSets(std::span<const std::uint8_t> payload,
                                                           const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_SetRevocationSetsRequest> request(
      NorvoMatter_SetRevocationSetsRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const NorvoMatter_SetRevocationSetsRequest& message = request.message();
  std::vector<RevocationSet> sets;
  std::size_t memorySize = 0;
  for (pb_size_t i = 0; i < message.sets_count; ++i) {
    memorySize += logRevocationSet(message.sets[i]);
    sets.push_back(copyRevocationSet(message.sets[i]));
  }
  rpc::logInfo(kLogTag, "Total revocation set memory size: %zu bytes", memorySize);
  revocationDelegate_.setRevocationSets(std::move(sets));
  respondStatus(header, 0);
  return rpc::result::ok;
}

}  // namespace matterd
