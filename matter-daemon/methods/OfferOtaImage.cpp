// Method 20: offer a device an OTA image (or none); answered by status.

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/RequestFields.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace matterd {
namespace {

// The download states an offer stores.
constexpr std::uint8_t kDownloadComplete = 1;
constexpr std::uint8_t kNoCandidateFound = 3;

}  // namespace

// Hands on every request that decodes, whether or not it offers an image, and returns ok without
// an answer, which the status callback sends.
rpc::RpcResult NorvoMatterService::handleOfferOtaImage(std::span<const std::uint8_t> payload,
                                                       const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_OfferOtaImageRequest> request(
      NorvoMatter_OfferOtaImageRequest_fields, payload);
  if (!request.ok()) {
    return refuseUndecodable(request);
  }
  const NorvoMatter_OfferOtaImageRequest& message = request.message();
  unified::OtaOfferConfig config;
  config.nodeId = message.node_id;
  // The image_available field alone picks the state: true gives 1 and false gives 3, whatever path
  // was sent.
  config.kind = message.image_available ? kDownloadComplete : kNoCandidateFound;
  config.imagePath = textOf(message.image_path);
  // An absent delay goes on as 0, just like a delay sent as 0; the same holds for the apply delay
  // below.
  config.queryDelay = message.has_query_delay_seconds ? message.query_delay_seconds : 0;
  config.applyAction = 0;
  config.applyDelay = message.has_apply_delay_seconds ? message.apply_delay_seconds : 0;
  // The config takes a number here: 1 only when the field was sent and is true, otherwise 0.
  config.clear = message.has_clear && message.clear ? 1 : 0;
  adapter_->offerOtaImage(&facade_, &config, answerByStatus(header), 0);
  return rpc::result::ok;
}

}  // namespace matterd
