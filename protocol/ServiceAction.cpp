/*
 * Converts by plain casts and leaves the test for named values to the generated code, so 7
 * survives the round trip unchanged although it has no name.
 */
#include "protocol/ServiceAction.h"

#include <array>

namespace protocol {

ServiceAction serviceActionFromNumber(std::int32_t number) {
  // The generated enum spans the whole 32-bit range, so every number is representable.
  return static_cast<ServiceAction>(number);
}

std::int32_t serviceActionNumber(ServiceAction action) { return static_cast<std::int32_t>(action); }

bool isRecognizedServiceAction(ServiceAction action) { return ServiceAction_IsValid(action); }

std::span<const ServiceAction> allServiceActions() {
  // Static, so the returned span stays valid after the return.
  static constexpr std::array<ServiceAction, 4> values{
      SERVICE_ACTION_UNSPECIFIED, SERVICE_ACTION_START, SERVICE_ACTION_STOP, SERVICE_ACTION_RESTART};
  return values;
}

std::string_view serviceActionName(ServiceAction action) {
  if (!isRecognizedServiceAction(action)) return {};
  // Bound by reference, as a local copy would leave the returned view dangling.
  const std::string& name = ServiceAction_Name(action);
  return name;
}

}  // namespace protocol
