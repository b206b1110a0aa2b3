/*
 * Answers requests for operational sessions and tears the commissioner down. A request for a node
 * with a held session is answered at once; any other is parked per node in waiting_ while an
 * establisher is asked. The establisher reports back through the two session callbacks, which
 * drain that node's queues and call one side's handlers. sessions_ only records which nodes have a
 * session, so expiring one makes the next request establish again.
 */
#include "platform/matter/controller/DeviceCommissioner.h"

#include "platform/matter/controller/CommissioneeState.h"

namespace matter::controller {

DeviceCommissioner::DeviceCommissioner() : networkEstablisher_(std::make_unique<NetworkEstablisher>()) {}

// Defined here because the header only declares the nested types its unique_ptr members own, and
// deleting them needs the full definitions.
DeviceCommissioner::~DeviceCommissioner() { shutdown(); }

Error DeviceCommissioner::getConnectedDevice(NodeId nodeId, Callback<OnDeviceConnected>* onConnected,
                                             Callback<OnDeviceConnectionFailure>* onFailure,
                                             TransportPayloadCapability) {
  if (!initialized_ || onConnected == nullptr || onFailure == nullptr) return Error(errors::kIncorrectState);
  const SessionHandle session{{nodeId, fabricIndex_}};
  if (sessions_.contains(nodeId)) {
    onConnected->function()(onConnected->context(), *exchangeManager_, session);
    return Error();
  }
  SessionEstablisher* establisher = establisher_;
  if (establisher == nullptr && network_ != nullptr) establisher = networkEstablisher_.get();
  if (establisher == nullptr) return Error(errors::kAddressNotFound);
  Waiting& waiting = waiting_[nodeId];
  // Only the first waiter triggers the establisher: two requests for node 5 make one
  // establishSession call, and its answer serves both.
  const bool alreadyAsked = !waiting.connected.empty();
  waiting.connected.enqueue(onConnected);
  waiting.failed.enqueue(onFailure);
  if (!alreadyAsked) establisher->establishSession(*this, session.peer);
  return Error();
}

void DeviceCommissioner::onSessionEstablished(NodeId nodeId) {
  // Recorded before anyone is told, so a handler that asks again for this node is answered
  // directly instead of being queued.
  sessions_.insert(nodeId);
  auto it = waiting_.find(nodeId);
  if (it == waiting_.end()) return;
  Waiting& waiting = it->second;
  while (waiting.failed.dequeue() != nullptr) {
  }
  // A notified handler may delete itself (cancelling its links) or ask again: re-read each time.
  while (auto* link = static_cast<Callback<OnDeviceConnected>*>(waiting.connected.dequeue())) {
    link->function()(link->context(), *exchangeManager_, SessionHandle{{nodeId, fabricIndex_}});
  }
}

void DeviceCommissioner::onSessionEstablishmentFailed(NodeId nodeId, Error error) {
  auto it = waiting_.find(nodeId);
  if (it == waiting_.end()) return;
  Waiting& waiting = it->second;
  while (waiting.connected.dequeue() != nullptr) {
  }
  const ScopedNodeId peer{nodeId, fabricIndex_};
  while (auto* link = static_cast<Callback<OnDeviceConnectionFailure>*>(waiting.failed.dequeue())) {
    link->function()(link->context(), peer, error);
  }
}

Error DeviceCommissioner::getPeerAddress(NodeId nodeId, network::PeerAddress& out) const {
  if (!initialized_) return Error(errors::kIncorrectState);
  if (!sessions_.contains(nodeId)) return Error(errors::kNotConnected);
  return network().sessionAddress({nodeId, fabricIndex_}, out);
}

void DeviceCommissioner::shutdown() {
  // Runs while network_ is still usable, since ending the commissionee may have to close its
  // session.
  if (commissionee_) endCommissionee();
  if (discoveryDelegate_ != nullptr && network_ != nullptr) network_->stopCommissionableDiscovery();
  pairingDelegate_ = nullptr;
  discoveryDelegate_ = nullptr;
  waiting_.clear();
  sessions_.clear();
  initialized_ = false;
}

}  // namespace matter::controller
