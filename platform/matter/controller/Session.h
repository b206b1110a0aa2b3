#pragma once

#include <cstdint>

#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/messaging/ExchangeManager.h"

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
