#pragma once
// The results of the guest agent client's service calls, as the menu-bar application sees them.

#include <cstdint>
#include <string>

namespace norvo::vm {

// A unit's state, copied from GetServiceStatusResponse. A plain value.
struct ServiceStatus {
  bool isActive = false;
  std::string status;
  std::string subState;

  bool operator==(const ServiceStatus&) const = default;
};

// What controlService reports, copied from ControlServiceResponse. A plain value.
struct ServiceControlResult {
  bool success = false;
  std::string message;
  std::int32_t exitCode = 0;

  bool operator==(const ServiceControlResult&) const = default;
};

}  // namespace norvo::vm
