// The daemon's socket input: the bytes a peer writes, cut into frames by the length prefix exactly
// as the transport's reader does (prefix byte by byte, the frame-size limit, a short last frame
// dropped), each whole frame handed to the manager, which decodes its envelopes and dispatches
// them to the echo service (requests and indications) or the response handler (answers). Every
// answer the manager sends must itself be one well-formed frame.

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "matter-daemon/rpc/FrameLengthPrefix.h"
#include "matter-daemon/rpc/Manager.h"
#include "matter-daemon/rpc/PayloadCallbacks.h"
#include "matter-daemon/rpc/ResponseHandler.h"
#include "matter-daemon/rpc/RpcResult.h"
#include "matter-daemon/rpc/UnixTransport.h"
#include "matter-daemon/rpc/test-server/EchoService.h"

namespace {

// Checks each frame the manager sends: a complete prefix whose length is the rest of the frame,
// then one envelope that decodes.
class CheckingTransport final : public rpc::RpcTransport {
 public:
  rpc::RpcResult send(const std::uint8_t* bytes, std::size_t length) override {
    rpc::FrameLengthPrefix prefix;
    std::size_t used = 0;
    rpc::FrameLengthPrefix::State state = rpc::FrameLengthPrefix::State::incomplete;
    while (state == rpc::FrameLengthPrefix::State::incomplete && used < length) {
      state = prefix.add(bytes[used++]);
    }
    if (state != rpc::FrameLengthPrefix::State::complete || used + prefix.length() != length) {
      std::abort();
    }
    std::vector<std::uint8_t> payload;
    RpcEnvelope envelope = RpcEnvelope_init_zero;
    envelope.payload.funcs.decode = rpc::decodeIntoVectorCallback;
    envelope.payload.arg = &payload;
    if (!rpc::decodeMessage(RpcEnvelope_msg, {bytes, length}, &envelope,
                            rpc::Framing::lengthDelimited)
             .ok) {
      std::abort();
    }
    return rpc::result::ok;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckingTransport transport;
  rpc::ResponseHandler responses;
  rpc::Manager manager(transport, responses);
  rpc::testserver::EchoService echo;
  manager.registerService(echo);
  // Answers to message ids 0 to 3 are awaited; one declines, so its entry stays.
  for (std::uint32_t id = 0; id < 4; ++id) {
    responses.add(id, [id](std::span<const std::uint8_t>) {
      return id == 3 ? rpc::result::noResponseHandler : rpc::result::ok;
    });
  }

  const std::span<const std::uint8_t> input(data, size);
  std::size_t position = 0;
  while (position < input.size()) {
    rpc::FrameLengthPrefix prefix;
    rpc::FrameLengthPrefix::State state = rpc::FrameLengthPrefix::State::incomplete;
    while (state == rpc::FrameLengthPrefix::State::incomplete && position < input.size()) {
      state = prefix.add(input[position++]);
    }
    if (state != rpc::FrameLengthPrefix::State::complete) break;
    const std::size_t frameSize = std::size_t{prefix.length()} + prefix.bytes().size();
    if (frameSize > rpc::UnixTransport::kMaxFrameSize) break;
    const std::size_t bodySize = frameSize - prefix.bytes().size();
    if (bodySize > input.size() - position) break;
    std::vector<std::uint8_t> frame(prefix.bytes().begin(), prefix.bytes().end());
    frame.insert(frame.end(), input.begin() + static_cast<std::ptrdiff_t>(position),
                 input.begin() + static_cast<std::ptrdiff_t>(position + bodySize));
    position += bodySize;
    manager.onData(frame.data(), frame.size());
  }
  responses.clear();
  return 0;
}
