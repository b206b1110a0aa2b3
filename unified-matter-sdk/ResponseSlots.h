#pragma once
// The typed response slots of the adapter that the device-interaction handlers report through:
// (handler, slot context, results...). Called on the Matter thread; results are valid only
// during the call.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/matter/system/Callback.h"
#include "unified-matter-sdk/AdapterRecords.h"

namespace unified {

class MethodHandler;

using WriteAttributesResponse = void(MethodHandler* handler, void* slotContext, const std::vector<PathData>& outcomes);
using CommandResponse = void(MethodHandler* handler, void* slotContext, const std::vector<CommandPathData>& responses);
using DiscoverNodeResponse = void(MethodHandler* handler, void* slotContext, uint64_t compressedFabricId,
                                  uint64_t nodeId, const ResolveNodeAddressResult& result);
using ConnectedNodeInformationResponse = void(MethodHandler* handler, void* slotContext, uint64_t nodeId,
                                              const std::string& address);
using CreateReadClientResponse = void(MethodHandler* handler, void* slotContext, uint32_t readClientId);

using WriteResultSlot = matter::Callback<WriteAttributesResponse>;
using CommandResponseSlot = matter::Callback<CommandResponse>;
using DiscoverNodeSlot = matter::Callback<DiscoverNodeResponse>;
using ConnectedNodeInformationSlot = matter::Callback<ConnectedNodeInformationResponse>;
using CreateReadClientSlot = matter::Callback<CreateReadClientResponse>;

}  // namespace unified
