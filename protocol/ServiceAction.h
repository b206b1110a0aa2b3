#pragma once
// Helpers for the open enum `ServiceAction`. A field of this type holds any 32-bit number: the
// four named values, or an unrecognised number that is kept, compared and encoded unchanged.
//
// Thread safety: pure functions over process-wide constants; safe on any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/vm_agent.pb.h"

namespace protocol {

// The value for `number`; never fails. 0 to 3 give the named values, any other number (negative
// ones included) an unrecognised value carrying it.
ServiceAction serviceActionFromNumber(std::int32_t number);

// The value's number: 0 to 3 for the named values, the carried number otherwise.
std::int32_t serviceActionNumber(ServiceAction action);

// True for the four named values, false for an unrecognised number.
bool isRecognizedServiceAction(ServiceAction action);

// The four named values in number order; an unrecognised value is never among them.
std::span<const ServiceAction> allServiceActions();

// The value's schema name ("SERVICE_ACTION_START"), or "" for an unrecognised number.
std::string_view serviceActionName(ServiceAction action);

}  // namespace protocol
