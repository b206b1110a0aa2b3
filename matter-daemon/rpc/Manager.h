#pragma once
// The RPC manager: decodes each incoming frame's envelope and dispatches it by message type,
// service id and method id; answers what the RPC layer itself refuses; draws message ids; and
// encodes outgoing envelopes for the transport. It knows services only by id.
//
// Thread safety: registerService and onData run on the transport's loop thread; send,
// sendBytes, sendError, indicate and nextMessageId are safe from any thread.

#include <pb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "matter-daemon/rpc/nanopb/RpcEnvelope.pb.h"
#include "matter-daemon/rpc/RpcHeader.h"
#include "matter-daemon/rpc/RpcResult.h"
#include "matter-daemon/rpc/RpcService.h"
#include "matter-daemon/rpc/RpcTransport.h"

#ifndef NORVO_RPC_MAX_SERVICES
#define NORVO_RPC_MAX_SERVICES 10
#endif

namespace rpc {

class ResponseHandler;

class Manager final : public FrameConsumer {
 public:
  // The capacity of the service table (the build option NORVO_RPC_MAX_SERVICES).
  static constexpr std::size_t kMaxServices = NORVO_RPC_MAX_SERVICES;
  // Room in an outgoing buffer beyond the payload: the length prefix and the envelope's fields.
  static constexpr std::size_t kEnvelopeOverhead = 35;

  // Both must outlive the manager.
  Manager(RpcTransport& transport, ResponseHandler& responses);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Initialises `service` and, when that returns 0, adds it to the table and gives it this
  // manager. Returns the initialisation result. A full table is logged and ends the process with
  // status 5. `service` must outlive the manager.
  RpcResult registerService(RpcService& service);

  // Decodes and dispatches every envelope in one frame from the transport.
  void onData(const std::uint8_t* bytes, std::size_t length) override;

  // Sends one envelope built from `header`: with `error` when given, and with `message` of
  // `fields` as its payload when both are given (none: no payload field). `maxPayloadSize`
  // bounds the encoded message. Returns 0 on success, 5 when no buffer could be had, 6 when the
  // envelope could not be encoded, else the transport's result::transportFailed (1); failures
  // are logged.
  RpcResult send(const RpcHeader& header, const RpcError* error, const pb_msgdesc_t* fields,
                 const void* message, std::size_t maxPayloadSize);

  // As send, with an already encoded payload written unchanged (an empty one still gives a
  // payload field of length 0).
  RpcResult sendBytes(const RpcHeader& header, std::span<const std::uint8_t> payload);

  // An answer carrying RpcError {origin, code} and no payload.
  RpcResult sendError(const RpcHeader& header, std::uint32_t origin, std::uint32_t code);

  // An indication with a new message id to `serviceId`/`methodId` of the peer.
  RpcResult indicate(std::uint32_t serviceId, std::uint16_t methodId, const pb_msgdesc_t* fields,
                     const void* message, std::size_t maxPayloadSize);

  // The next message id: 0 first, then counting up, wrapping at 2^32.
  std::uint32_t nextMessageId();

 private:
  RpcService* findService(std::uint32_t serviceId) const;
  std::size_t onMessage(std::span<const std::uint8_t> bytes);
  void handleRequest(const RpcHeader& incoming, std::span<const std::uint8_t> payload);
  void handleResponse(const RpcHeader& incoming, std::span<const std::uint8_t> payload);
  void handleIndication(const RpcHeader& incoming, std::span<const std::uint8_t> payload);
  RpcResult sendEnvelope(const RpcHeader& header, const RpcError* error, pb_callback_t payload,
                         std::size_t maxPayloadSize);

  RpcTransport& transport_;
  ResponseHandler& responses_;
  // Written only by registerService, before the transport serves.
  std::uint8_t serviceCount_ = 0;
  std::array<RpcService*, kMaxServices> services_{};

  std::mutex idMutex_;
  // Protected by idMutex_.
  std::uint32_t nextMessageId_ = 0;
};

}  // namespace rpc
