/*
 * Routes length-prefixed envelopes between a transport and the registered services. Received bytes
 * are split into envelopes, and each is dispatched by its type: requests and indications go to the
 * service with the matching id, responses to the response handler. Outgoing messages of every kind
 * end in one function that encodes the envelope, puts its length in front and passes the frame to
 * the transport. Services must be registered before their messages arrive, and the message id is
 * what ties an answer to its request.
 */
#include "matter-daemon/rpc/Manager.h"

#include <pb_encode.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "matter-daemon/rpc/FrameLengthPrefix.h"
#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/PayloadCallbacks.h"
#include "matter-daemon/rpc/ResponseHandler.h"
#include "matter-daemon/rpc/ZeroedBuffer.h"

namespace rpc {
namespace {

constexpr const char* kTag = "Manager";

// Keeps the ids and changes only the type, so an answer carries the message id of the request it
// belongs to.
RpcHeader answerHeader(const RpcHeader& incoming) {
  RpcHeader answer = incoming;
  answer.type = static_cast<std::uint32_t>(MessageType::response);
  return answer;
}

}  // namespace

// Both are kept as references and must outlive the manager.
Manager::Manager(RpcTransport& transport, ResponseHandler& responses)
    : transport_(transport), responses_(responses) {}

// The service is initialised before it gets its manager, so `init()` cannot count on sending
// through it. A service whose `init()` fails is not added to the table and receives no messages.
RpcResult Manager::registerService(RpcService& service) {
  // A full table ends the process, before the service has been touched, instead of returning an
  // error.
  if (serviceCount_ == kMaxServices) {
    logError(kTag,
             "Service limit reached! Can't register service. Limit: %u. Increase "
             "NORVO_RPC_MAX_SERVICES build option.",
             static_cast<unsigned>(kMaxServices));
    std::exit(kCapacityExceededExitStatus);
  }
  const RpcResult initialised = service.init();
  if (initialised != result::ok) {
    logError(kTag, "Error initializing service %u, with error code: %u", service.getId(),
             initialised);
    return initialised;
  }
  service.setManager(*this);
  logInfo(kTag, "Initialized service %u", service.getId());
  // The table stores the bare pointer without owning it, so the service has to stay alive as long
  // as messages can arrive.
  services_[serviceCount_++] = &service;
  return result::ok;
}

// Because only the low byte counts, id 261 (0x105) finds a service registered as 5. If two
// services share a low byte, the one registered first gets the messages. Null means no match.
RpcService* Manager::findService(std::uint32_t serviceId) const {
  // The table holds 8-bit service ids: only the low bytes are compared.
  const std::uint32_t wanted = serviceId & 0xFFU;
  for (std::uint8_t i = 0; i < serviceCount_; ++i) {
    if ((services_[i]->getId() & 0xFFU) == wanted) {
      return services_[i];
    }
  }
  return nullptr;
}

std::uint32_t Manager::nextMessageId() {
  // The lock keeps two threads that send at once from getting the same id. The counter is
  // unsigned, so it wraps round to 0 after its largest value.
  std::lock_guard lock(idMutex_);
  return nextMessageId_++;
}

// One call may deliver several frames back to back, each handled in turn. The loop ends because a
// decoded frame takes at least its length prefix, and a failed one takes all the bytes that are
// left.
void Manager::onData(const std::uint8_t* bytes, std::size_t length) {
  const std::span<const std::uint8_t> frame(bytes, length);
  std::size_t consumed = 0;
  while (consumed < frame.size()) {
    consumed += onMessage(frame.subspan(consumed));
  }
}

// Handles the first envelope in `bytes` and returns how many bytes it used up.
std::size_t Manager::onMessage(std::span<const std::uint8_t> bytes) {
  // The payload's copy is released when the dispatch returns, also after a failed decoding.
  PayloadCopy payload;
  RpcEnvelope envelope = RpcEnvelope_init_zero;
  envelope.payload.funcs.decode = decodePayloadCallback;
  envelope.payload.arg = &payload;
  // The initialiser above has already set the defaults, so the decoder is told not to set them
  // again.
  const DecodeOutcome decoded =
      decodeMessage(RpcEnvelope_msg, bytes, &envelope, Framing::lengthDelimited,
                    Defaults::alreadySet);
  if (!decoded.ok) {
    logError(kTag, "Could not decode message");
    // After a failed decoding the start of the next frame is unknown, so everything left is
    // dropped. Nothing is answered, as there is no reliable message id to answer to.
    return bytes.size();
  }

  const RpcHeader incoming{envelope.message_id, envelope.service_id, envelope.method_id,
                           envelope.type};
  switch (static_cast<MessageType>(envelope.type)) {
    case MessageType::request:
      // The view points into `payload`, so a service that finishes its work later must copy what
      // it needs before returning.
      handleRequest(incoming, payload.view());
      break;
    case MessageType::response:
      handleResponse(incoming, payload.view());
      break;
    case MessageType::indication:
      handleIndication(incoming, payload.view());
      break;
    case MessageType::unspecified:
    default:
      logError(kTag, "Invalid message type for %u, got: %u", envelope.message_id, envelope.type);
      // Even an envelope of unknown type gets an error, sent as a response so that the peer can
      // match it by message id.
      sendError(answerHeader(incoming), origin::rpcLayer, result::invalidMessageType);
      break;
  }
  // With 30 bytes given and 10 left over after decoding, this returns 20, where the next frame
  // starts.
  return bytes.size() - decoded.leftover;
}

// An error returned by the service is answered here, whereas after ok the service owes the answer
// itself. A service must therefore not both send an answer and return an error.
void Manager::handleRequest(const RpcHeader& incoming, std::span<const std::uint8_t> payload) {
  const RpcHeader answer = answerHeader(incoming);
  RpcService* service = findService(incoming.serviceId);
  if (service == nullptr) {
    logError(kTag, "Service not found: %u", incoming.serviceId);
    sendError(answer, origin::rpcLayer, result::serviceNotFound);
    return;
  }
  // The service gets the header already turned into a response, ready to keep and use when its
  // answer is due.
  const RpcResult handled = service->handle(incoming.methodId, payload, answer);
  if (handled != result::ok) {
    logError(kTag, "Error while handling request to service %u and method (%u): %u",
             incoming.serviceId, static_cast<unsigned>(incoming.methodId), handled);
    sendError(answer, origin::rpcLayer, handled);
  }
}

void Manager::handleResponse(const RpcHeader& incoming, std::span<const std::uint8_t> payload) {
  // An answer is never answered, whatever becomes of it.
  const RpcResult handled = responses_.handle(incoming.messageId, payload);
  if (handled != result::ok) {
    logError(kTag, "Error while handling response for message id %u: %u", incoming.messageId,
             handled);
  }
}

// An indication expects no answer, so failures are only logged, and the service receives the
// header unchanged instead of an answer header.
void Manager::handleIndication(const RpcHeader& incoming, std::span<const std::uint8_t> payload) {
  RpcService* service = findService(incoming.serviceId);
  if (service == nullptr) {
    logError(kTag, "Service not found: %u", incoming.serviceId);
    return;
  }
  const RpcResult handled = service->handle(incoming.methodId, payload, incoming);
  if (handled != result::ok) {
    logError(kTag, "Error while handling indication for service %u and method %u: %u",
             incoming.serviceId, static_cast<unsigned>(incoming.methodId), handled);
  }
}

// `maxPayloadSize` sizes the buffer, so it must be no smaller than the encoded message; a payload
// that does not fit makes the encoding fail.
RpcResult Manager::send(const RpcHeader& header, const RpcError* error, const pb_msgdesc_t* fields,
                        const void* message, std::size_t maxPayloadSize) {
  const MessagePayload payload{fields, message};
  pb_callback_t callback{};
  callback.funcs.encode = encodePayloadCallback;
  // The callback points at a local, which works because `sendEnvelope` finishes encoding before it
  // returns.
  callback.arg = const_cast<MessagePayload*>(&payload);
  return sendEnvelope(header, error, callback, maxPayloadSize);
}

RpcResult Manager::sendBytes(const RpcHeader& header, std::span<const std::uint8_t> payload) {
  pb_callback_t callback{};
  callback.funcs.encode = encodeByteSpanCallback;
  // This is the address of the span itself, not of the bytes it covers; the encoder reads both the
  // pointer and the size from it.
  callback.arg = &payload;
  return sendEnvelope(header, nullptr, callback, payload.size());
}

RpcResult Manager::sendError(const RpcHeader& header, std::uint32_t errorOrigin,
                             std::uint32_t code) {
  const RpcError error{errorOrigin, code};
  // An error travels without a payload, hence no fields, no message and no payload room; the
  // overhead allowance has to hold the error.
  return send(header, &error, nullptr, nullptr, 0);
}

RpcResult Manager::indicate(std::uint32_t serviceId, std::uint16_t methodId,
                            const pb_msgdesc_t* fields, const void* message,
                            std::size_t maxPayloadSize) {
  // An indication starts an exchange of its own, so it takes a fresh message id instead of reusing
  // one.
  const RpcHeader header{nextMessageId(), serviceId, methodId,
                         static_cast<std::uint32_t>(MessageType::indication)};
  return send(header, nullptr, fields, message, maxPayloadSize);
}

RpcResult Manager::sendEnvelope(const RpcHeader& header, const RpcError* error,
                                pb_callback_t payload, std::size_t maxPayloadSize) {
  RpcEnvelope envelope = RpcEnvelope_init_zero;
  envelope.type = header.type;
  envelope.message_id = header.messageId;
  const bool isResponse = header.type == static_cast<std::uint32_t>(MessageType::response);
  // A response leaves out the service and method ids because the receiver finds its request by
  // message id alone. The log lines below show them as 0 for the same reason.
  if (!isResponse) {
    envelope.has_service_id = true;
    envelope.service_id = header.serviceId;
    envelope.has_method_id = true;
    envelope.method_id = header.methodId;
  }
  if (error != nullptr) {
    envelope.has_error = true;
    envelope.error = *error;
  }
  envelope.payload = payload;

  const std::string_view typeName = messageTypeName(header.type);
  const unsigned serviceId = isResponse ? 0U : header.serviceId;
  const unsigned methodId = isResponse ? 0U : header.methodId;
  const unsigned hasError = error != nullptr ? 1U : 0U;

  // The envelope is encoded once, after room for the longest length prefix, which is then
  // written just before it, so the frame goes to the transport as one piece. The room beyond
  // the one prefix byte that the overhead counts keeps the envelope's own room as it was.
  const std::size_t capacity =
      maxPayloadSize + kEnvelopeOverhead + FrameLengthPrefix::kMaxSize - 1;
  // The sum wraps round for a huge `maxPayloadSize` and then comes out smaller than it. That case
  // is treated as a failed allocation, since the buffer would otherwise be far too small.
  const ZeroedBuffer buffer = capacity < maxPayloadSize ? nullptr : allocateZeroed(capacity);
  if (!buffer) {
    logError(kTag,
             "Sending %.*s message %u (s: %u, m: %u, e: %u) failed, no memory available for "
             "message",
             static_cast<int>(typeName.size()), typeName.data(), header.messageId, serviceId,
             methodId, hasError);
    return result::noMemory;
  }
  std::uint8_t* const body = buffer.get() + FrameLengthPrefix::kMaxSize;
  // The stream is limited to the space behind the prefix room, so an oversized envelope ends in an
  // encoding error and not in a write past the buffer.
  pb_ostream_t stream = pb_ostream_from_buffer(body, capacity - FrameLengthPrefix::kMaxSize);
  std::array<std::uint8_t, FrameLengthPrefix::kMaxSize> prefix{};
  pb_ostream_t prefixStream = pb_ostream_from_buffer(prefix.data(), prefix.size());
  if (!pb_encode(&stream, RpcEnvelope_fields, &envelope) ||
      !pb_encode_varint(&prefixStream, stream.bytes_written)) {
    logWarn(kTag, "Sending %.*s message %u (s: %u, m: %u, e: %u) failed, encoding failed",
            static_cast<int>(typeName.size()), typeName.data(), header.messageId, serviceId,
            methodId, hasError);
    return result::encodingFailed;
  }
  // The prefix is placed so that it ends where the body begins. A body of 300 bytes has the
  // two-byte prefix ac 02, so the frame starts at offset 3 of the buffer and is 302 bytes long;
  // the unused bytes before it are not sent.
  std::uint8_t* const frame = body - prefixStream.bytes_written;
  std::memcpy(frame, prefix.data(), prefixStream.bytes_written);
  // The buffer is freed when this function returns, so the transport must be done with the bytes,
  // or have copied them, by the end of the call.
  const RpcResult sent =
      transport_.send(frame, prefixStream.bytes_written + stream.bytes_written);
  if (sent != result::ok) {
    logError(kTag, "Sending %.*s message %u (s: %u, m: %u, e: %u) failed, transmit failed: %u",
             static_cast<int>(typeName.size()), typeName.data(), header.messageId, serviceId,
             methodId, hasError, static_cast<unsigned>(sent));
    return sent;
  }
  return result::ok;
}

}  // namespace rpc
