#pragma once
// For tests of the traffic devices start: a second exchange manager on loopback plays the device,
// on a secure session with the controller's manager that is made by hand, its keys mirrored on
// both sides, instead of by PASE or CASE; the routing of what devices start to DeviceTraffic; and
// one request-and-answer step on an exchange.
//
// Thread safety: as ExchangeManager's and Exchange's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/matter/network/ip/DeviceTraffic.h"
#include "platform/matter/network/ip/ExchangeManager.h"

namespace matter::ip::testing {

// Retransmissions 200 ms apart: a loaded machine may leave a peer unscheduled for a while, and
// a message that runs out of them (within about 3 s) fails its exchange.
inline constexpr MrpParameters kFastMrp{Milliseconds(200), Milliseconds(200), Milliseconds(4000)};

// Adds a secure session between `controller` and `device` (both on ::1) and gives the device's
// handle of it. The controller sees `deviceNode` on its fabric `fabricIndex`; node ids 0 (and
// fabric index 0) make it a PASE session.
inline SessionHandle mirrorSession(ExchangeManager& controller, ExchangeManager& device, uint64_t controllerNode,
                                   uint64_t deviceNode, uint8_t fabricIndex) {
  const uint16_t controllerId = controller.allocateSessionId(), deviceId = device.allocateSessionId();
  SecureSessionParameters c, d;
  c.peer = *IpEndpoint::parse("::1", device.localPort());
  d.peer = *IpEndpoint::parse("::1", controller.localPort());
  c.localSessionId = d.peerSessionId = controllerId;
  d.localSessionId = c.peerSessionId = deviceId;
  c.localNodeId = d.peerNodeId = controllerNode;
  d.localNodeId = c.peerNodeId = deviceNode;
  c.sendKey.fill(0x21);
  d.receiveKey.fill(0x21);
  c.receiveKey.fill(0x43);
  d.sendKey.fill(0x43);
  c.mrp = d.mrp = kFastMrp;
  c.fabricIndex = fabricIndex;
  controller.addSecureSession(c);
  return device.addSecureSession(d);
}

// Hands the exchanges devices start on `controller` to `traffic`, by protocol, as the IP device
// network does (both must outlive the manager's I/O thread).
inline void routeDeviceTraffic(ExchangeManager& controller, DeviceTraffic& traffic) {
  controller.setUnsolicitedHandler([&traffic](std::unique_ptr<Exchange> exchange, Message message) {
    if (message.header.protocolId == kInteractionModelProtocol) {
      traffic.takeInteraction(std::move(exchange), std::move(message));
    } else if (message.header.protocolId == kBdxProtocol) {
      traffic.takeBdx(std::move(exchange), std::move(message));
    }
  });
}

// Sends one message on `exchange` and gives the answer; opcode 0 when the send failed or no
// answer came within 5 s.
inline Message ask(Exchange& exchange, uint16_t protocol, uint8_t opcode, const Bytes& payload) {
  Message answer;
  if (!exchange.send(protocol, opcode, payload).ok() || !exchange.receive(answer, std::chrono::seconds(5)).ok()) {
    return {};
  }
  return answer;
}

}  // namespace matter::ip::testing
