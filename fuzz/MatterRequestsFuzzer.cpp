// The daemon's method messages as a peer sends them: the first input byte picks a request
// message (or a list element that a handler decodes one by one), the rest is its payload,
// decoded as the handlers decode it. A payload that decodes must encode again, so nothing
// half-decoded (a dangling or unterminated allocated field) is left behind.

#include <pb_encode.h>

#include <array>
#include <cstdlib>
#include <span>

#include "fuzz/FuzzTarget.h"
#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace {

using Decoder = void (*)(std::span<const std::uint8_t>);

template <typename Message>
void decodeAndReencode(const pb_msgdesc_t* fields, std::span<const std::uint8_t> payload) {
  const matterd::DecodedRequest<Message> request(fields, payload);
  if (!request.ok()) return;
  std::size_t size = 0;
  if (!pb_get_encoded_size(&size, fields, &request.message())) std::abort();
}

#define NORVO_MESSAGE(name) \
  [](std::span<const std::uint8_t> payload) { \
    decodeAndReencode<NorvoMatter_##name>(NorvoMatter_##name##_fields, payload); \
  }

constexpr std::array<Decoder, 21> kDecoders = {
    NORVO_MESSAGE(Empty),
    NORVO_MESSAGE(Path),
    NORVO_MESSAGE(InitDeviceControllerRequest),
    NORVO_MESSAGE(PairRequest),
    NORVO_MESSAGE(UnpairDeviceRequest),
    NORVO_MESSAGE(SendCommandRequest),
    NORVO_MESSAGE(TrustStoreActionRequest),
    NORVO_MESSAGE(SetWiFiCredentialsRequest),
    NORVO_MESSAGE(StopPairingRequest),
    NORVO_MESSAGE(WriteAttributesRequest),
    NORVO_MESSAGE(AttributeWrite),
    NORVO_MESSAGE(ResolveNodeAddressRequest),
    NORVO_MESSAGE(GetNodeConnectedAddressRequest),
    NORVO_MESSAGE(CreateReadClientRequest),
    NORVO_MESSAGE(ReadClientPath),
    NORVO_MESSAGE(DestroyReadClientRequest),
    NORVO_MESSAGE(AttestationVerdictRequest),
    NORVO_MESSAGE(OfferOtaImageRequest),
    NORVO_MESSAGE(SetRevocationSetsRequest),
    NORVO_MESSAGE(RevocationSet),
    NORVO_MESSAGE(SetNodeConfigRequest),
};

#undef NORVO_MESSAGE

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kDecoders[data[0] % kDecoders.size()]({data + 1, size - 1});
  return 0;
}
