#pragma once

// The exchange layer over which the controller talks with nodes: the device network its
// interactions go over, where unsolicited BDX messages from devices are delivered (one registered
// handler), and the exchange a handler answers on.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/core/Error.h"

namespace matter::network {
class DeviceNetwork;
}

namespace matter::messaging {

// One exchange with a peer: who it is and how to send it a message (type, payload). A plain
// value; only on the Matter thread.
struct ExchangeContext {
  app::ScopedNodeId peer;
  std::function<void(uint8_t messageType, const std::vector<uint8_t>& payload)> send;
};

// Takes the unsolicited messages of the BDX protocol. Called on the Matter thread.
class UnsolicitedBdxHandler {
 public:
  virtual ~UnsolicitedBdxHandler() = default;
  virtual void onBdxMessage(const ExchangeContext& exchange, uint8_t messageType, const std::vector<uint8_t>& payload) = 0;
};

// One per controller stack; only on the Matter thread.
class ExchangeManager {
 public:
  // The network interactions go over: the one set, else the process's device network.
  network::DeviceNetwork& network() const;
  // Replaces the network (not owned; null: the process's).
  void setNetwork(network::DeviceNetwork* network) { network_ = network; }

  // Makes `handler` (not owned) the receiver of unsolicited BDX messages. kIncorrectState when
  // another handler is registered.
  Error registerUnsolicitedBdxHandler(UnsolicitedBdxHandler* handler) {
    if (bdxHandler_ != nullptr && bdxHandler_ != handler) return Error(errors::kIncorrectState);
    bdxHandler_ = handler;
    return Error();
  }
  // Unregisters `handler` when it is the registered one.
  void unregisterUnsolicitedBdxHandler(UnsolicitedBdxHandler* handler) {
    if (bdxHandler_ == handler) bdxHandler_ = nullptr;
  }
  // Hands a BDX message that arrived on `exchange` to the registered handler; false (dropped)
  // when none is registered.
  bool deliverBdxMessage(const ExchangeContext& exchange, uint8_t messageType, const std::vector<uint8_t>& payload) {
    if (bdxHandler_ == nullptr) return false;
    bdxHandler_->onBdxMessage(exchange, messageType, payload);
    return true;
  }

 private:
  network::DeviceNetwork* network_ = nullptr;
  UnsolicitedBdxHandler* bdxHandler_ = nullptr;
};

}  // namespace matter::messaging
