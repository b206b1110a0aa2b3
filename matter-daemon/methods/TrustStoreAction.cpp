// Method 10: load (1), unload (2) or reload (0) the trust store, on the Matter thread.

#include <memory>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/Manager.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/system/PlatformManager.h"

namespace matterd {
namespace {

enum TrustStoreAction : std::uint32_t { kReload = 0, kLoad = 1, kUnload = 2 };

// The outcome of one trust-store action, answered by a task of its own.
struct TrustStoreAnswer {
  NorvoMatterService* service;
  rpc::RpcHeader header;
  std::uint32_t status;
  std::uint32_t paaCount;
};

void sendTrustStoreAnswer(const TrustStoreAnswer& answer) {
  if (answer.service->respondIfError(answer.header, answer.status)) return;
  NorvoMatter_TrustStoreActionResponse message = NorvoMatter_TrustStoreActionResponse_init_zero;
  message.paa_count = answer.paaCount;
  answer.service->respondMessage(answer.header, NorvoMatter_TrustStoreActionResponse_fields, &message);
}

void sendPostedTrustStoreAnswer(intptr_t argument) {
  const std::unique_ptr<TrustStoreAnswer> answer(reinterpret_cast<TrustStoreAnswer*>(argument));
  sendTrustStoreAnswer(*answer);
}

// The work slot stays taken until the work function has returned, so an answer sent from inside
// it would let a peer that waits for each answer send its next action into a slot still taken,
// and be refused. The answer therefore goes out from the next Matter-thread task, once the slot
// is free again (or at once when the loop no longer takes work).
void answerAfterTheWork(TrustStoreAnswer answer) {
  auto posted = std::make_unique<TrustStoreAnswer>(answer);
  if (matter::system::PlatformMgr().scheduleWork(sendPostedTrustStoreAnswer,
                                                  reinterpret_cast<intptr_t>(posted.get())).ok()) {
    posted.release();
    return;
  }
  sendTrustStoreAnswer(answer);
}

}  // namespace

rpc::RpcResult NorvoMatterService::handleTrustStoreAction(std::span<const std::uint8_t> payload,
                                                          const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_TrustStoreActionRequest> request(
      NorvoMatter_TrustStoreActionRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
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
      result = matter::Error(matter::errors::kIncorrectState);
      break;
  }
  answerAfterTheWork({this, header, result.code(),
                      static_cast<std::uint32_t>(trustStore_.certificateCount())});
}

}  // namespace matterd
