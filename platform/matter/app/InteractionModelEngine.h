#pragma once

#include <cstdint>
#include <map>
#include <tuple>

#include "platform/matter/core/Error.h"
#include "platform/matter/datamodel/NodeIds.h"

namespace matter::app {

// The side of a subscription that must learn when the engine ends it (a read client).
class SubscriptionOwner {
 public:
  virtual ~SubscriptionOwner() = default;
  // The engine ended the subscription; it is no longer registered. Called on the Matter thread.
  virtual void onSubscriptionShutdown(SubscriptionId subscriptionId) = 0;
};

// The interaction-model engine's table of live subscriptions and their shut-down. Only on the
// Matter thread.
class InteractionModelEngine {
 public:
  // Records a live subscription of `owner` (not owned; it unregisters before it goes away).
  void registerSubscription(ScopedNodeId peer, SubscriptionId subscriptionId, SubscriptionOwner* owner);
  // Forgets a subscription without telling its owner.
  void unregisterSubscription(ScopedNodeId peer, SubscriptionId subscriptionId);

  // Ends one subscription of `peer`; kNotFound when it is not live.
  Error shutdownSubscription(ScopedNodeId peer, SubscriptionId subscriptionId);
  // Ends every subscription of the node on the fabric.
  void shutdownSubscriptions(FabricIndex fabricIndex, NodeId nodeId);
  // Ends every subscription.
  void shutdownAllSubscriptions();
  size_t subscriptionCount() const { return subscriptions_.size(); }

 private:
  using Key = std::tuple<FabricIndex, NodeId, SubscriptionId>;
  template <typename Predicate>
  void shutdownWhere(Predicate matches);

  std::map<Key, SubscriptionOwner*> subscriptions_;
};

}  // namespace matter::app
