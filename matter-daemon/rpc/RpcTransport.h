#pragma once
// The link through which the manager sends its frames.

#include <cstddef>
#include <cstdint>

#include "matter-daemon/rpc/RpcResult.h"

namespace rpc {

class RpcTransport {
 public:
  virtual ~RpcTransport() = default;

  // Takes one whole frame for the peer without waiting for it. Returns result::ok when the frame
  // was taken (it is written in order after those taken before) and result::transportFailed on
  // failure (no peer, or the peer had to be dropped; the failure is logged). Frames of concurrent
  // callers never interleave.
  virtual RpcResult send(const std::uint8_t* bytes, std::size_t length) = 0;
};

}  // namespace rpc

namespace rpc {

// Receives every whole frame that the transport has read: the length varint and the envelope.
class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;

  // Called on the transport's loop thread with one frame, valid for the call only.
  virtual void onData(const std::uint8_t* bytes, std::size_t length) = 0;
};

}  // namespace rpc
