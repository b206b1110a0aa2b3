#pragma once

#include <cstdint>

#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/core/Error.h"

namespace matter::network {
class DeviceNetwork;
}

namespace matter::messaging {

// The exchange layer over which a controller's interactions with a node run: it carries them
// over the device network. One per controller stack; only on the Matter thread.
class ExchangeManager {
 public:
  // The network interactions go over: the one set, else the process's device network.
  network::DeviceNetwork& network() const;
  // Replaces the network (not owned; null: the process's).
  void setNetwork(network::DeviceNetwork* network) { network_ = network; }

 private:
  network::DeviceNetwork* network_ = nullptr;
};

}  // namespace matter::messaging

namespace matter::controller {

using app::NodeId;
using app::ScopedNodeId;

// An operational (CASE) session with a node. A plain value; only on the Matter thread.
struct SessionHandle {
  ScopedNodeId peer;
};

// A device reachable over a session. Only on the Matter thread; valid while the session is.
class OperationalDeviceProxy {
 public:
  OperationalDeviceProxy(messaging::ExchangeManager* exchangeManager, const SessionHandle& session)
      : exchangeManager_(exchangeManager), session_(session) {}
  messaging::ExchangeManager* exchangeManager() const { return exchangeManager_; }
  const SessionHandle& secureSession() const { return session_; }
  NodeId deviceId() const { return session_.peer.nodeId; }

 private:
  messaging::ExchangeManager* exchangeManager_;
  SessionHandle session_;
};

// Notifications of a get-connected-device request; the first parameter is the callback's context.
using OnDeviceConnected = void(void* context, messaging::ExchangeManager& exchangeManager, const SessionHandle& session);
using OnDeviceConnectionFailure = void(void* context, const ScopedNodeId& peer, Error error);

// Which payloads the session must carry; only the default exists here.
enum class TransportPayloadCapability : uint8_t { kMRPPayload };

}  // namespace matter::controller
