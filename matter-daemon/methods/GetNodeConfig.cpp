// Method 22: the controller's credential material (its ICA's signing request); the request's
// payload is not read.

#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

// Serves both as the kind asked for and as the kind the result must carry, so the query and the
// check in its callback cannot drift apart.
constexpr std::uint8_t kGetICACSR = 0;

}  // namespace

rpc::RpcResult NorvoMatterService::handleGetNodeConfig(std::span<const std::uint8_t>,
                                                       const rpc::RpcHeader& header) {
  unified::NodeConfigQuery query;
  query.kind = kGetICACSR;
  adapter_->getNodeConfig(
      &facade_, &query,
      answerWithResult<unified::NodeConfigResult>(
          header, [this, header](const unified::NodeConfigResult& result) {
            // The text is only meaningful for the kind that was asked for, so another kind is
            // answered as an internal error and the text is not sent.
            if (result.kind != kGetICACSR) {
              rpc::logError(kLogTag, "Unexpected GetSDKConfigResponse enum: %u",
                            static_cast<unsigned>(result.kind));
              respondStatus(header, matter::errors::kInternal);
              return;
            }
            NorvoMatter_GetNodeConfigResponse answer = NorvoMatter_GetNodeConfigResponse_init_zero;
            // The generated field is a non-const pointer, though encoding only reads it. It
            // borrows the result's text, so the answer must not outlive the result and must not be
            // released as if it owned the string.
            answer.value = const_cast<char*>(result.text.c_str());
            respondMessage(header, NorvoMatter_GetNodeConfigResponse_fields, &answer);
          }),
      0);
  return rpc::result::ok;
}

}  // namespace matterd
