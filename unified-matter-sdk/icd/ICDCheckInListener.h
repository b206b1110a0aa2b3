#pragma once

// The interface through which the daemon learns of completed check-ins of intermittently
// connected devices.

#include <cstdint>

namespace unified {

// One completed check-in, as the listener receives it.
struct CheckInInfo {
  uint64_t peerNodeId = 0;     // the device that checked in
  uint64_t checkInNodeId = 0;  // the node it was registered to check in with
  uint32_t startCounter = 0;   // the device's counter at registration
  uint32_t offset = 0;         // this check-in's counter offset from startCounter
  uint8_t clientType = 0;      // 0 permanent, 1 ephemeral, 2 any other registration
  uint64_t monitoredSubject = 0;
};

// Implemented by the daemon's service. Called on the Matter thread; the info is valid for the
// call only.
class ICDCheckInListener {
 public:
  virtual ~ICDCheckInListener() = default;
  virtual void OnCheckInComplete(const CheckInInfo& info) = 0;
};

}  // namespace unified
