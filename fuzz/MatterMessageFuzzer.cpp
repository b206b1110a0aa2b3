// A datagram as a peer on the network could send it: the packet header, then (taken as clear,
// as on the unsecured session, or opened under a fixed session key) the payload header and a
// status report. A header the decoder accepts must re-encode to a header it decodes alike.

#include <cstdlib>
#include <span>

#include "fuzz/FuzzTarget.h"
#include "platform/matter/network/ip/MessageCrypto.h"
#include "platform/matter/network/ip/MessageHeader.h"
#include "platform/matter/network/ip/StatusReport.h"

namespace {

using namespace matter::ip;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkPayload(std::span<const uint8_t> payload) {
  PayloadHeader header;
  size_t length = 0;
  if (!decodePayloadHeader(payload, header, length).ok()) return;
  require(length <= payload.size());
  Bytes again;
  encodePayloadHeader(header, again);
  PayloadHeader back;
  size_t backLength = 0;
  require(decodePayloadHeader(again, back, backLength).ok() && backLength == again.size());
  require(back.opcode == header.opcode && back.exchangeId == header.exchangeId && back.ackCounter == header.ackCounter &&
          back.protocolId == header.protocolId && back.protocolVendorId == header.protocolVendorId);
  StatusReport report;
  (void)decodeStatusReport(payload.subspan(length), report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  PacketHeader header;
  size_t length = 0;
  if (!decodePacketHeader(datagram, header, length).ok()) return 0;
  require(length <= datagram.size());
  Bytes again;
  encodePacketHeader(header, again);
  PacketHeader back;
  size_t backLength = 0;
  require(decodePacketHeader(again, back, backLength).ok() && back.sessionId == header.sessionId &&
          back.messageCounter == header.messageCounter && back.sourceNodeId == header.sourceNodeId &&
          back.destinationNodeId == header.destinationNodeId && back.destinationGroupId == header.destinationGroupId);

  const auto body = datagram.subspan(length);
  checkPayload(body);
  SessionKey key{};
  key.fill(0x42);
  Bytes clear;
  if (decryptPayload(key, header, 0, datagram.first(length), body, clear).ok()) checkPayload(clear);
  return 0;
}
