#pragma once

// The completion callbacks the adapter's entry points take. Each runs once, on the Matter
// event-loop thread, with the caller's context value first; pointers it receives are valid only
// during the call.

#include <cstdint>
#include <functional>
#include <vector>

#include "unified-matter-sdk/AdapterRecords.h"

namespace unified {

class PairingStatusData;

using StatusCallback = std::function<void(uint64_t context, uint32_t status)>;
using PairStatusCallback =
    std::function<void(uint64_t context, uint32_t kind, uint32_t status, const PairingStatusData* data)>;
using InitDeviceControllerCallback = std::function<void(uint64_t context, uint32_t status, uint64_t identifier)>;
using WriteAttributesCallback =
    std::function<void(uint64_t context, uint32_t status, const WriteAttributesResult* result)>;
using SendCommandCallback =
    std::function<void(uint64_t context, uint32_t status, const std::vector<CommandPathData>* results)>;
using ResolveNodeAddressCallback =
    std::function<void(uint64_t context, uint32_t status, const ResolveNodeAddressResult* result)>;
using NodeAddressCallback = std::function<void(uint64_t context, uint32_t status, const NodeAddressResult* result)>;
using NodeConfigCallback = std::function<void(uint64_t context, uint32_t status, const NodeConfigResult* result)>;

// Plain work for asyncScheduleWork, run on the Matter thread with its argument.
using ScheduledWork = std::function<void(uint64_t argument)>;

}  // namespace unified
