#pragma once
// The ids by which interactions name nodes and subscriptions: a node id, a node on a fabric and a
// subscription id. Plain values.

#include <cstdint>

#include "platform/matter/credentials/GroupDataProvider.h"

namespace matter::app {

using NodeId = uint64_t;
using credentials::FabricIndex;
using SubscriptionId = uint32_t;

// A node on a fabric.
struct ScopedNodeId {
  NodeId nodeId = 0;
  FabricIndex fabricIndex = credentials::kUndefinedFabricIndex;
  friend auto operator<=>(const ScopedNodeId&, const ScopedNodeId&) = default;
};

}  // namespace matter::app
