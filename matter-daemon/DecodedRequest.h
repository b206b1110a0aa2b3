#pragma once
// A method's request message decoded from its payload (plain, not length-delimited). Fields
// that nanopb allocated while decoding are released when the object goes.
//
// Thread safety: a plain value; belongs to the handler that decodes it.

#include <pb.h>
#include <pb_decode.h>

#include <cstdint>
#include <span>

#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/RpcResult.h"

namespace matterd {

template <typename Message>
class DecodedRequest {
 public:
  // Decodes `payload` as the message of `fields` (the nanopb descriptor of Message).
  DecodedRequest(const pb_msgdesc_t* fields, std::span<const std::uint8_t> payload)
      : DecodedRequest(fields, payload, [](Message&) {}) {}
  // As above, with `prepare(message)` run first to set the decoders of callback fields.
  template <typename Prepare>
  DecodedRequest(const pb_msgdesc_t* fields, std::span<const std::uint8_t> payload,
                 Prepare&& prepare)
      : fields_(fields) {
    prepare(message_);
    pb_istream_t stream = pb_istream_from_buffer(payload.data(), payload.size());
    ok_ = pb_decode(&stream, fields_, &message_);
    if (!ok_) error_ = PB_GET_ERROR(&stream);
  }
  ~DecodedRequest() { pb_release(fields_, &message_); }
  DecodedRequest(const DecodedRequest&) = delete;
  DecodedRequest& operator=(const DecodedRequest&) = delete;

  // False when the payload is not a valid encoding of the message.
  bool ok() const { return ok_; }
  // Why decoding failed (nanopb's reason); null when it succeeded.
  const char* error() const { return ok_ ? nullptr : error_; }
  // The decoded message; all fields zero or partly decoded when decoding failed.
  const Message& message() const { return message_; }

 private:
  const pb_msgdesc_t* fields_;
  Message message_{};
  bool ok_ = false;
  const char* error_ = nullptr;
};

// Logs why a request breaks its method's rules and returns the answer's code (4).
inline rpc::RpcResult refuseRequest(const char* why) {
  rpc::logWarn("MatterDaemon", "Request refused: %s", why);
  return rpc::result::invalidRequest;
}

// Logs why `request` could not be decoded and returns the answer's code (4).
template <typename Message>
rpc::RpcResult refuseUndecodable(const DecodedRequest<Message>& request) {
  rpc::logWarn("MatterDaemon", "Request refused: its message cannot be decoded (%s)", request.error());
  return rpc::result::invalidRequest;
}

}  // namespace matterd
