/*
 * Gets a session with a device and hands it to the subclass, while making sure the handler is
 * freed once. The commissioner may answer through the static callbacks either during Execute or
 * after it, and executed_ tells the two cases apart. In the first case the flags are set for the
 * OnError call that still follows; in the second, the handler deletes itself.
 */
#include "unified-matter-sdk/methodhandlers/ConnectedDeviceHandler.h"

#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "platform/matter/core/Logging.h"

namespace unified {

ConnectedDeviceHandler::ConnectedDeviceHandler(VantraUnifiedMatterDelegate* context,
                                               MethodHandlerResponseSlot* baseSlot)
    : MethodHandler(context, baseSlot),
      onConnected_(&ConnectedDeviceHandler::handleDeviceConnected, this),
      onFailure_(&ConnectedDeviceHandler::handleDeviceConnectionFailure, this) {
  deleteOnSuccess = false;  // the work goes on after Execute returns
}

ConnectedDeviceHandler::~ConnectedDeviceHandler() {
  onConnected_.cancel();
  onFailure_.cancel();
}

matter::Error ConnectedDeviceHandler::Execute() {
  // This status stands when there is no context; OnError then reports and deletes as for a refused
  // request.
  matter::Error result = matter::Error(matter::errors::kIncorrectState);
  if (context() != nullptr) {
    result = context()->impl().commissioner().getConnectedDevice(nodeId, &onConnected_, &onFailure_);
  }
  // Set only after the request, so a callback that runs inside getConnectedDevice still sees false
  // and does not delete the handler under this method.
  executed_ = true;
  return result;
}

void ConnectedDeviceHandler::expireSessionsAfterTimeout(matter::Error error) {
  // The exchange manager and peer are filled in by handleDeviceConnected, so a time-out before any
  // connection expires nothing.
  const bool peerKnown = exchangeManager != nullptr && peer.fabricIndex != 0 && peer.nodeId != 0;
  if (error.code() != matter::errors::kTimeout || !peerKnown || context() == nullptr) return;
  context()->impl().commissioner().expireSession(peer.nodeId);
}

void ConnectedDeviceHandler::OnDeviceConnectionFailure(matter::Error, const matter::controller::ScopedNodeId&) {}

void ConnectedDeviceHandler::finish(bool reported) {
  // Clearing both flags keeps the base slot from hearing twice when the failure was reported
  // during Execute and OnError is still to come.
  if (reported) {
    callOnSuccess = false;
    callOnError = false;
  }
  // Example: a failure arriving later finds executed_ true and deletes here, so callers must not
  // touch the handler after finish. One arriving inside Execute only sets the flags below, and
  // OnError deletes.
  if (executed_) {
    delete this;
    return;
  }
  deleteOnSuccess = true;
  deleteOnError = true;
}

void ConnectedDeviceHandler::handleDeviceConnected(void* context, matter::messaging::ExchangeManager& exchangeManager,
                                                   const matter::controller::SessionHandle& session) {
  auto* handler = static_cast<ConnectedDeviceHandler*>(context);
  if (handler == nullptr) {
    MATTER_LOG_ERROR("Controller", "Could not cast handler");
    return;
  }
  matter::controller::OperationalDeviceProxy device(&exchangeManager, session);
  // Known before the work starts, so that a time-out of it can expire this peer's sessions.
  handler->exchangeManager = &exchangeManager;
  handler->peer = session.peer;
  // The subclass must not delete the handler in this call, since its result and the finished flag
  // are still handled below.
  const matter::Error result = handler->OnDeviceConnected(device);
  if (!result.ok()) {
    handler->reportToBaseSlot(result);
    // Nothing will complete a failed operation later, so it ends here.
    handler->finish(/*reported=*/true);
    return;
  }
  // With finished false the handler stays alive after this, and the subclass has to end it when
  // its own work completes.
  if (handler->finished) handler->finish(/*reported=*/false);
}

void ConnectedDeviceHandler::handleDeviceConnectionFailure(void* context, const matter::controller::ScopedNodeId& peer,
                                                           matter::Error error) {
  MATTER_LOG_ERROR("Controller", "Device not connected: %s", error.text().c_str());
  auto* handler = static_cast<ConnectedDeviceHandler*>(context);
  if (handler == nullptr) {
    MATTER_LOG_ERROR("Controller", "Could not cast handler");
    return;
  }
  // The hook runs first, while the handler is still whole; finish comes last because it may delete
  // it.
  handler->OnDeviceConnectionFailure(error, peer);
  handler->reportToBaseSlot(error);
  handler->finish(/*reported=*/true);
}

}  // namespace unified
