/*
 * Tracks live subscriptions in a map from fabric, node and subscription id to an owner it does not
 * own. Unregistering removes an entry silently, while the shut-down calls go through
 * shutdownWhere(), which removes the matching entries first and then tells each non-null owner.
 */
#include "platform/matter/app/InteractionModelEngine.h"

#include <vector>

namespace matter::app {

void InteractionModelEngine::registerSubscription(ScopedNodeId peer, SubscriptionId subscriptionId,
                                                  SubscriptionOwner* owner) {
  // Registering the same key again replaces the owner without telling the earlier one.
  subscriptions_[{peer.fabricIndex, peer.nodeId, subscriptionId}] = owner;
}

void InteractionModelEngine::unregisterSubscription(ScopedNodeId peer, SubscriptionId subscriptionId) {
  subscriptions_.erase({peer.fabricIndex, peer.nodeId, subscriptionId});
}

template <typename Predicate>
void InteractionModelEngine::shutdownWhere(Predicate matches) {
  // Owners may register or unregister while they are told, so take the matches out first.
  std::vector<std::pair<Key, SubscriptionOwner*>> ended;
  for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
    if (matches(it->first)) {
      ended.emplace_back(*it);
      it = subscriptions_.erase(it);
    } else {
      ++it;
    }
  }
  // A subscription that an owner registers during this loop is not in `ended`, so it stays live
  // even if it matches.
  for (auto& [key, owner] : ended) {
    if (owner != nullptr) owner->onSubscriptionShutdown(std::get<2>(key));
  }
}

Error InteractionModelEngine::shutdownSubscription(ScopedNodeId peer, SubscriptionId subscriptionId) {
  const Key wanted{peer.fabricIndex, peer.nodeId, subscriptionId};
  // Looked up first because shutdownWhere() does not report whether anything matched.
  if (!subscriptions_.contains(wanted)) return Error(errors::kNotFound);
  shutdownWhere([&](const Key& key) { return key == wanted; });
  return Error();
}

void InteractionModelEngine::shutdownSubscriptions(FabricIndex fabricIndex, NodeId nodeId) {
  shutdownWhere([&](const Key& key) { return std::get<0>(key) == fabricIndex && std::get<1>(key) == nodeId; });
}

void InteractionModelEngine::shutdownAllSubscriptions() {
  shutdownWhere([](const Key&) { return true; });
}

}  // namespace matter::app
