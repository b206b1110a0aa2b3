#pragma once
// The ids and concrete paths of the data model (attributes, events, commands) as interactions
// carry them. Plain values.

#include <cstdint>

namespace matter::app {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using EventId = uint32_t;

// The wildcard values a request path may carry in place of an id.
inline constexpr EndpointId kWildcardEndpoint = 0xFFFF;
inline constexpr uint32_t kWildcardId = 0xFFFFFFFF;

struct ConcreteDataAttributePath {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  AttributeId attribute = 0;
};

struct ConcreteEventPath {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  EventId event = 0;
};

// An event path of a request; `urgent` asks a subscription to report the event at once.
struct EventPathParams {
  EndpointId endpoint = 0;
  ClusterId cluster = 0;
  EventId event = 0;
  bool urgent = false;
};

// True when the request path `wanted` (wildcards allowed) names `path`.
constexpr bool pathCovers(const ConcreteDataAttributePath& wanted, const ConcreteDataAttributePath& path) {
  return (wanted.endpoint == kWildcardEndpoint || wanted.endpoint == path.endpoint) &&
         (wanted.cluster == kWildcardId || wanted.cluster == path.cluster) &&
         (wanted.attribute == kWildcardId || wanted.attribute == path.attribute);
}
constexpr bool pathCovers(const EventPathParams& wanted, const ConcreteEventPath& path) {
  return (wanted.endpoint == kWildcardEndpoint || wanted.endpoint == path.endpoint) &&
         (wanted.cluster == kWildcardId || wanted.cluster == path.cluster) &&
         (wanted.event == kWildcardId || wanted.event == path.event);
}

}  // namespace matter::app
