// Method 10: load (1), unload (2) or reload (0) the trust store, on the Matter thread.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/Manager.h"
#include "platform/matter/core/Error.h"

namespace matterd {
namespace {

enum TrustStoreAction : std::uint32_t { kReload = 0, kLoad = 1, kUnload = 2 };

}  // namespace

rpc::RpcResult NorvoMatterService::handleTrustStoreAction(std::span<const std::uint8_t> payload,
                                                          const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_TrustStoreActionRequest> request(
      NorvoMatter_TrustStoreActionRequest_fields, payload);
  if (!request.ok()) {
    return rpc::result::invalidRequest;
  }
  const std::uint32_t action = request.message().action;
  const bool scheduled = adapter_->asyncScheduleWork(
      [this, header, action](std::uint64_t) { runTrustStoreAction(header, action); }, 0);
  // One work item runs at a time: a request that finds another pending (or a loop that takes
  // no work) is told the state is wrong, not left unanswered.
  if (!scheduled) {
    respondStatus(header, matter::errors::kIncorrectState);
  }
  return rpc::result::ok;
}

void NorvoMatterService::runTrustStoreAction(const rpc::RpcHeader& header, std::uint32_t action) {
  matter::Error result;
  switch (action) {
    case kLoad:
      result = trustStore_.loadCertificates();
      break;
    case kUnload:
      trustStore_.unloadCertificates();
      break;
    case kReload:
      result = trustStore_.reloadCertificates();
      break;
    default:
      rpc::logWarn(kLogTag, "Could not determine trust store action: %d", static_cast<int>(action));
      respondStatus(header, matter::errors::kIncorrectState);
      return;
  }
  if (!result.ok()) {
    respondStatus(header, result.code());
    return;
  }
  NorvoMatter_TrustStoreActionResponse answer = NorvoMatter_TrustStoreActionResponse_init_zero;
  answer.paa_count = static_cast<std::uint32_t>(trustStore_.certificateCount());
  manager()->send(header, nullptr, NorvoMatter_TrustStoreActionResponse_fields, &answer,
                  NorvoMatter_TrustStoreActionResponse_size);
}

}  // namespace matterd
