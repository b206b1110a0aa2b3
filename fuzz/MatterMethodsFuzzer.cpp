// The method handlers' own decoding of a peer's requests, beyond nanopb's: the first input byte
// picks a request (write attributes, create read client, pair), the rest is its payload, decoded
// with the handler's element callbacks or checked and turned into the handler's record. What a
// request yields must hold what the handler hands on.

#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/methods/RequestDecoders.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void writeAttributes(std::span<const std::uint8_t> payload) {
  std::vector<unified::PathData> writes;
  const matterd::DecodedRequest<NorvoMatter_WriteAttributesRequest> request(
      NorvoMatter_WriteAttributesRequest_fields, payload,
      [&writes](NorvoMatter_WriteAttributesRequest& message) {
        message.writes.funcs.decode = matterd::decodeAttributeWrite;
        message.writes.arg = &writes;
      });
  // Every write read takes its tag and length bytes besides its value's.
  std::size_t bytesRead = 0;
  for (const unified::PathData& write : writes) bytesRead += 2 + write.data.size();
  require(bytesRead <= payload.size());
}

void createReadClient(std::span<const std::uint8_t> payload) {
  unified::CreateReadClientConfig config;
  const matterd::DecodedRequest<NorvoMatter_CreateReadClientRequest> request(
      NorvoMatter_CreateReadClientRequest_fields, payload,
      [&config](NorvoMatter_CreateReadClientRequest& message) {
        message.paths.funcs.decode = matterd::decodeReadClientPath;
        message.paths.arg = &config;
      });
  // Every path read takes at least its tag and length bytes.
  require(2 * (config.attributePaths.size() + config.eventPaths.size()) <= payload.size());
}

void pair(std::span<const std::uint8_t> payload) {
  const matterd::DecodedRequest<NorvoMatter_PairRequest> request(NorvoMatter_PairRequest_fields,
                                                                 payload);
  if (!request.ok() || !matterd::isValidPairRequest(request.message())) return;
  const unified::PairConfig config = matterd::pairConfigOf(request.message());
  require(!request.message().has_setup_pin || !config.ipAddress.empty());
  require(config.wifiSsid.empty() || request.message().wifi_credentials != nullptr);
}

using Decoder = void (*)(std::span<const std::uint8_t>);
constexpr Decoder kDecoders[] = {writeAttributes, createReadClient, pair};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kDecoders[data[0] % std::size(kDecoders)]({data + 1, size - 1});
  return 0;
}
