#pragma once

#include "platform/matter/controller/Session.h"
#include "platform/matter/system/Callback.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

// The base of handlers that first need an operational session with a device: Execute asks the
// commissioner for the device, and the subclass works in OnDeviceConnected. Lives on the Matter
// thread after posting; it is deleted exactly once, whichever way the connection goes.
class ConnectedDeviceHandler : public MethodHandler {
 public:
  ConnectedDeviceHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot);
  // Cancels both connection callbacks, so no late notification can reach a deleted handler.
  ~ConnectedDeviceHandler() override;

  // Asks the commissioner for a session with nodeId; the result of that request.
  matter::Error Execute() override;
  uint8_t GetType() const override { return kConnectedDeviceHandlerType; }

  // The subclass's work over the session; an error is reported at once and ends the handler.
  virtual matter::Error OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) = 0;
  // Hook for a failed connection; the base then reports the error and deletes the handler.
  virtual void OnDeviceConnectionFailure(matter::Error error, const matter::controller::ScopedNodeId& peer);

  uint64_t nodeId = 0;

 protected:
  // Set (before asking for the connection) by subclasses whose whole work happens inside
  // OnDeviceConnected, so the handler is deleted right after that notification.
  bool finished = false;
  matter::messaging::ExchangeManager* exchangeManager = nullptr;
  matter::controller::ScopedNodeId peer;

  // After a time-out with a known peer, marks every secure session to the peer for eviction, so
  // the next request to it establishes a new one. Other errors change nothing.
  void expireSessionsAfterTimeout(matter::Error error);

 private:
  static void handleDeviceConnected(void* context, matter::messaging::ExchangeManager& exchangeManager,
                                    const matter::controller::SessionHandle& session);
  static void handleDeviceConnectionFailure(void* context, const matter::controller::ScopedNodeId& peer,
                                            matter::Error error);
  // The handler is done: deleted now when Execute has returned, else by the OnError that follows
  // Execute. After `reported`, that OnError reports nothing more.
  void finish(bool reported);

  matter::Callback<matter::controller::OnDeviceConnected> onConnected_;
  matter::Callback<matter::controller::OnDeviceConnectionFailure> onFailure_;
  bool executed_ = false;
};

}  // namespace unified
